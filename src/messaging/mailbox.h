// The voicemail call-type handler ("mailbox"): a caller leaving a message in
// an account's mailbox, or its owner listening to messages. Built for one
// event from the call object's row (leg 0: the primary leg), one method
// called, destroyed; the dialogue lives in the call object's IVR columns
// (iu account, is state, if queued prompt, i1 message queue, i2 digits,
// i3 counts, i4 current message, i5 speed) and the destructor writes back
// only the columns that changed, saving the row once.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class mailbox {
public:
    mailbox(int cobj, int leg);
    ~mailbox();
    mailbox(const mailbox&) = delete;
    mailbox& operator=(const mailbox&) = delete;

    // A call enters the mailbox of cobjs.iu; owner: logged in as its owner.
    void start(bool owner);
    // Straight to recording the personal greeting.
    void record_greeting();
    void on_hangup();
    void on_dtmf(const str& key);
    void on_eof();
    void on_timeout(const str& arg1, const str& arg2);

    // Deletes the file when no messages row names it: through the media
    // side (DeleteFile) or directly.
    static void check_references(const str& file, bool through_media);

    // The steps of the dialogue, used by the keypad dialogue as well.
    void set_state(const str& state);
    str first_state(bool owner);
    str entry_state();
    void load_messages();
    int new_count();
    int saved_count();
    void read_next(bool advance);
    void finish_recording(int minimum_seconds);
    void deliver_message(int message);
    // The prompt list of the current state.
    str state_prompt();

    // Media operations on the caller's leg.
    void stop_playback();
    bool play_prompt();
    void arm_inactivity(int seconds);
    bool escape();
    void redirect_external(const str& destination);
    void delete_unsent();

    // Copies message `message` of `mailbox_account` to the recipient: an
    // extension (named by `number`), every agent of an ACD or every stage
    // extension of a hunt group, each distinct extension once, each copy a
    // new row with a file of its own. False when there was no name to try.
    static bool send_copy(int recipient, int mailbox_account, int message, const str& number);

    const str& state() const { return state_; }
    int current_message() const { return current_; }

private:
    void answer();
    void leave_for(const str& destination, int calling_account);
    str escape_hint(bool with_pause);
    str owner_name_prompt(bool announce_name);
    str greeting_list_prompt();
    str message_prompt(bool with_number);
    int first_queued_message() const;
    // Keypad dialogue by group of states (mailbox_keypad.cpp,
    // mailbox_forwarding.cpp).
    void caller_key(const str& key);
    void pin_key(const str& key);
    void pin_wrong();
    void owner_key(const str& key);
    void playback_key(const str& key);
    bool forwarding_key(const str& key);
    void play_list(const str& list);
    bool long_forwarding_form();
    str recipient_prompt(int recipient);
    int domain() const;

    str dialog_id_;
    int cobj_ = 0;
    int leg_ = 0;
    int account_ = 0;
    bool list_loaded_ = false;
    str state_;
    str queue_;
    str digits_;
    str counts_;
    int current_ = 0;
    str speed_;
    str prompt_;
    // cobjs.is, if, i1, i2, i3, i4, i5 as loaded.
    str loaded_[7];
};
