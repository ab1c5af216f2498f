// The call-type handlers of service flags ("srvflag") and IVR nodes
// ("ivrnode", in ivr_node.h). Built for one event from the call object's row (leg 0: the
// primary leg).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"
#include "voice/service_call_row.h"

// A call to a service flag: an allowed extension toggles a manual flag and
// hears its new state; anyone else (and everyone for a clock flag) hears why
// not; the call ends busy after the prompt. The destructor writes the
// changed cobjs texts (is, i1, if) back and saves the row once.
class srvflag : private service_call_row {
public:
    srvflag(int cobj, int leg) : service_call_row(cobj, leg) {}
    srvflag(const srvflag&) = delete;
    srvflag& operator=(const srvflag&) = delete;
    // Routed to the flag (start) and the end of its prompt (hangup_busy).
    void start();
    void hangup_busy();
    void on_new_call();
    void on_dtmf(const str& key);  // ignored
    void on_eof();

private:
    bool caller_allowed();
    str state_prompt();
    void play_next();

};

#include "voice/ivr_node.h"
