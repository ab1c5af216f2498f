// Conference rooms: the handler of a call to a room account (type
// "conference"). The dispatcher builds one for an event from the call
// object's row, calls one operation and destroys it; the destructor writes
// back the changed handler columns (`is`, `if`, `i1` to `i4`, `i6`) with one
// save, nothing when the row is gone.
//
// A running conference has no registry of its own: its members are the call
// objects with the same room (`iu`) and the same conference id (`i4`): "-"
// and the room account for a room without schedule, the schedule's `mpin`
// for a scheduled one, "-" and the dialling extension for an ad-hoc one.
// The conference id is also the mixer's name (ConfDest).
//
// Caller holds main_mutex (the name-file counter is only touched there).
#pragma once

#include "core/str.h"

// "recordings/conference<key>.wav": the recording of a conference.
str conference_recording_file(const str& key);

// Wrong PINs one call may type before it is ended with 403.
constexpr int conference_max_wrong_pins = 5;
// The PIN and keypad buffers keep only their newest characters.
constexpr int conference_buffer_limit = 32;

class conference {
public:
    conference(int cobj, int leg);   // leg 0: the call object's primary leg
    ~conference();
    conference(const conference&) = delete;
    conference& operator=(const conference&) = delete;

    // Events.
    void on_new_call();
    void on_dtmf(const str& digits);
    void on_eof();
    void on_hangup(bool primary);
    // The conference star code moves this call into an open room: the
    // account is the extension that dialled the code.
    void join_adhoc(int number);

    // The dialogue.
    void set_state(const str& s);
    str prompts_for_state();
    bool play_next_prompt();
    void after_pin();

    // Questions about the room and the running conference.
    bool pin_required();
    str room_intro();
    int count_participants();
    bool moderator_present();
    bool is_last_moderator();
    bool record_requested();
    str mod_enter_rule();
    str mod_exit_rule();

    // Moderator rules and keypad.
    void apply_enter_rule();
    void apply_exit_rule();
    void on_keypad(const str& digits);
    void send_participant_list(int extension);

    // The handler's fields.
    str dialog_id;
    int cobj = 0;
    int leg = 0;
    int room = 0;   // `iu`, the room account
    str is, if_, i1, i2, i4, i6;
    str role, schedule;

private:
    void pin_input(const str& digits);
    void wrong_pin();
    void enter(const str& role_text, const str& id);
    void end_other_members(bool by_key, const str& code);
    int room_row();
    str room_setting(const char* column);

    str loaded_is, loaded_if, loaded_i1, loaded_i2, loaded_i3, loaded_i4, loaded_i6;
};
