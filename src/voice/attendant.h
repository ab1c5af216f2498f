// The auto attendant's call-type handler ("attendant"): an object built for
// one event from the call object's row (leg 0: the primary leg), given one
// operation and destroyed.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class attendant {
public:
    attendant(int cobj, int leg);
    ~attendant() = default;
    attendant(const attendant&) = delete;
    attendant& operator=(const attendant&) = delete;

    // Drops the other legs; with an extension: writes cobjs.to and rings the
    // registrations of the account using it (480 when there is none, 486
    // when it takes no further call); with 0: the attendant's own dialogue.
    void new_call(int extension, bool direct);
    // Rings the extension of that number like new_call, for an idle one.
    void intercom(const str& number);
    void call_cell(const str& number);
    // Call state "alerting" and ring-back (180 or 183) to the caller.
    void on_ringing(const str& call_id);
    bool on_answer(const str& call_id);
    // With only the caller and the failed leg left the call ends with the code.
    void on_failure(int code, const str& call_id, const str& contact);
    // The caller, or the callee of a connected call: the call ends (486).
    void on_hangup(bool primary);
    // A key from the caller, and from a called leg.
    void on_dtmf(const str& key);
    void on_callee_dtmf(const str& call_id, const str& key);
    // Whether the other party hears music: for a connected call.
    bool on_hold(bool primary);
    // End of playback on the caller's leg, and on a called leg.
    void on_eof();
    void on_callee_eof(const str& call_id);
    void on_timeout(const str& arg1, const str& arg2);

private:
    void ring_extension(int extension, bool idle_only);
    int cobj_;
    int leg_;
};
