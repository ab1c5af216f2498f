// The trunk-access and calling-card call-type handler ("extcall"). Built for
// one event from the call object's row (leg 0: the primary leg).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class extcall {
public:
    extcall(int cobj, int leg);
    extcall(const extcall&) = delete;
    extcall& operator=(const extcall&) = delete;
    // Dials the number out for the account in cobjs.iu (empty number: the
    // calling-card dialogue).
    void start(const str& number);
    void on_ringing(const str& call_id, bool has_sdp);
    // Whether the caller's digits are analysed once connected.
    bool on_answer();
    void on_failure(int code, const str& reason, const str& call_id);
    void on_hangup(bool primary);
    void on_dtmf(const str& key);
    // Whether the other party hears music.
    bool on_hold(bool primary);
    void on_eof();
    void on_timeout(const str& arg1, const str& arg2, int leg);

private:
    int cobj_;
};
