// The star-code call-type handler ("starcode"): the feature codes an
// extension dials (do-not-disturb, forwarding, hot desking, greetings,
// wake-up calls, ...). An object is built for one event from the call
// object's row, given one operation and destroyed. Everything the dialogue
// keeps between events lives in the IVR columns of the `cobjs` row (is, if,
// i1, i2, i3; iu is the dialling account); the destructor writes back the
// columns that changed and saves the row once.
//
// A method that hands the call object to another handler sets `cobj` to 0,
// so that the destructor leaves the new handler's columns alone.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"
#include "voice/account_permissions.h"  // account_in_list, extension_permits

class starcode {
public:
    explicit starcode(int cobj);
    ~starcode();
    starcode(const starcode&) = delete;
    starcode& operator=(const starcode&) = delete;

    // --- The object: members loaded from the row -----------------------------
    int cobj;       // cobjs row; 0 after a hand-over (nothing written back)
    int leg;        // cobjs.leg: the dialling telephone's leg
    int account;    // cobjs.iu: the dialling extension (wake-up may change it)
    int domain;     // users.domain of account: whose codes apply
    str state;      // cobjs.is: the dialogue state
    str entry;      // cobjs.i1: keys so far, a value to say, or the greeting description
    str second;     // cobjs.i2: the code waiting for a PIN, the hot-desking PIN, the group named
    str third;      // cobjs.i3: the extension chosen for hot desking
    str prompts;    // cobjs.if: what is still to be played of the state's list
    int failures;   // cobjs.i4: wrong PINs keyed in this call

    // --- Entry and events ------------------------------------------------------
    // A dialled code (skip_pin: the caller's PIN was just entered right).
    // The other legs end, the call is "connected", the code runs and the
    // caller hears the new state, or the call goes to the mailbox.
    void on_code(const str& dialled, bool skip_pin);
    // Hold or resume of the caller's leg: nothing of its own; true, so that
    // the other leg gets the usual hold treatment.
    bool on_hold(bool primary);
    // One key: "*", "#" or a digit (anything else counts as a digit).
    void on_dtmf(const str& key);
    // The played file ended.
    void on_eof();

    // --- Actions ---------------------------------------------------------------
    // Finds the code the text holds, carries out its action and returns
    // the state the caller is put in ("unavail" when no code applies).
    str run_code(const str& dialled, bool skip_pin);
    // The newest call record's caller into the account's address book as
    // "white" or "black"; entry := the number. False when there is no
    // record or its caller is unknown.
    bool list_last_caller(int for_account, const str& type);

    // --- States and prompts ---------------------------------------------------
    str state_prompts();
    void set_state(const str& new_state);
    bool play_next_prompt();
    void stop_prompt();
    void hang_up();

private:
    str call_id();
    str greeting_code(const str& dialled, bool skip_pin);
    str conference_code(const str& rest);
    str transfer_code(const str& rest, bool& go_on);
    str cell_phone_code();
    bool tap_code(const str& dialled);
    str wakeup_code(const str& rest);
    str cleanup_code(const str& rest);
    void delete_greeting();
    void reset_extension();
    void redirect_groups();
    void hot_desk_extension();
    void hot_desk_pin();
    void pin_key();
    // A wrong PIN of the account: counted; true when the call was ended.
    bool wrong_pin(int pin_account);
    bool pin_blocked(int pin_account);
    void intercom_key();
    void park_key();
    void retrieve_key();
    void wakeup_key();
    void first_key_stops_prompt();

    str loaded_state_, loaded_prompts_, loaded_entry_, loaded_second_, loaded_third_, loaded_failures_;
};

// Night redirection of a group (an attendants, hunts or acds row) by the
// caller: "#t" and the destination put in front of the flag and night
// lists, changed, or (empty destination) taken off again. 1 when done, 0
// when the caller may not redirect that group.
int set_group_redirection(int domain, int caller, int group, const str& table_name, const str& flag_column,
                          const str& night_column, const str& destination);
// Every group of that table's type in the domain; the number done.
int set_domain_redirections(int caller, int domain, const str& table_name, const str& flag_column,
                            const str& night_column, const str& destination);

// The telephone at which the extension is hot-desked gets its own
// message-waiting state back, or the extension's.
void restore_hot_desk_mwi(int extension);
void send_hot_desk_mwi(int extension);

// Wake-up keys: "HMM" (H 3 to 9, or 0 to 2 when confirmed) or "HHMM" (0 to
// 23), minutes' tens 0 to 5.
bool is_valid_wakeup_time(const str& keys, bool confirmed);
// "H:MM" or "HH:MM" from the keys (empty cancels), written to the
// account's wakeup setting; returned.
str store_wakeup_time(int account, const str& keys);
