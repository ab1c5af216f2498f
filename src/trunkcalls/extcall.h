// The trunk-access and calling-card call-type handler ("extcall"): the
// spoken dialogue before a call leaves the exchange through the dial plan
// (extension and PIN, callback offer, number entry, client matter code),
// the dialling itself with its alternatives and failover, and the calling
// card server's login and credit answers.
//
// A handler is built for one event from the call object's row, runs one
// operation and writes back the IVR columns it changed when destroyed. All
// state between events lives in cobjs: is (state), if (prompt queue), i1
// (account name), i2 (PIN, or the keys that end a connected call), i3 (the
// number, then the alternatives, blank-separated), i4 (wrong PIN entries so
// far), i5 (duration limit in seconds), i6 (keys of the current entry).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class extcall {
public:
    // Leg 0 stands for the call object's primary leg.
    extcall(int cobj, int leg);
    ~extcall();
    extcall(const extcall&) = delete;
    extcall& operator=(const extcall&) = delete;

    // --- events -------------------------------------------------------------
    // A new dialogue: the number is dialled out for the account in cobjs.iu
    // (after a client matter code or PIN when the dial plan asks for one);
    // an empty number starts the calling-card questions.
    void start(const str& number);
    void on_ringing(const str& call_id, bool has_sdp);
    // Whether the caller's leg belongs to an extension (its keys are
    // analysed once connected).
    bool on_answer();
    void on_failure(int code, const str& reason, const str& call_id);
    void on_hangup(bool primary);
    void on_dtmf(const str& key);
    // Whether the other party hears music: only a connected call is held.
    bool on_hold(bool primary);
    void on_eof();
    void on_timeout(const str& arg1, const str& arg2, int leg);
    // Hand-overs from the other dialogues: answer the caller and ask for a
    // number, or for the IVR account's PIN.
    void ask_number();
    void ask_pin();

    // --- steps (public for the handlers of the calling-card server and tests)
    // The prompt list of the current state.
    str prompt() const;
    void set_state(const str& state);
    // Plays the first entry of the prompt queue; false when it is empty.
    bool play_next();
    void stop_prompt();
    bool is_connected() const;
    void end_busy();
    void dial(const str& number, const str& limit);
    bool dial_out(const str& number, int preference);
    // The calling-card server: requests (the caller waits in
    // "wait_server") and their answers.
    void login(const str& url, const str& account);
    void request_credit(const str& url, const str& account, const str& number);
    void on_login_answer(bool found, const str& credit, const str& pin, const str& from);
    void on_credit_answer(const str& destination, int duration, const str& from);

    const str& state() const { return state_; }

private:
    bool is_card() const;
    int card() const;
    str card_value(const char* column) const;
    bool append_key(char key);
    void wrong_pin(const char* state);
    void pin_accepted();
    void end_of_number();
    void complete_number();
    void callback(const str& number);
    void end_connected_by_pin();
    void handle_key(char key);
    void no_answer();
    // Logs the envelope, waits in "wait_server" and posts it to the card server.
    void post_to_server(const str& url, const str& envelope, const char* headers);

    str call_id_;
    int cobj_;
    int leg_;
    int ivr_account_;
    int domain_;
    str state_, queue_, account_, pin_, number_, limit_, digits_, alternatives_, wrong_;
    str loaded_[8];
};

// Whether the client matter code is accepted for the account by its
// domain's cmcmode: a fixed length, "#" for any code, else the address
// book of the account or of its domain (an empty code is never listed).
bool check_cmc(int account, const str& code);

// The automatic end of a dialled number by the card's numbering plan
// ("nanpa", "row", else none): '#' complete now, 'T' complete after five
// seconds without a key, ' ' wait for more keys.
char check_end_of_number(const str& digits, const str& plan);

// The most keys one entry holds; further keys are ignored.
constexpr int extcall_max_keys = 64;
// Wrong PIN entries after which the call is ended.
constexpr int extcall_max_wrong_pins = 5;
