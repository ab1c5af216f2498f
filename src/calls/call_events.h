// What the dialog progress events hand to the call objects: one record per
// event and the call-object operation that takes it.
//
// Caller holds main_mutex (the http_thread_queue worker runs the handlers).
#pragma once

#include <cstdint>

#include "core/str.h"

struct dialog_response_event {
    str call_id;
    int32_t code = 0;
    str explanation;
    uint32_t cseq = 0;
    str method;
    str state;
    str redirect;
    bool has_sdp = false;
};

struct dialog_hangup_event {
    str call_id;
    str reason;
    str report;
};

struct dialog_eof_event {
    str call_id;
    str file;
};

struct dialog_dtmf_event {
    str call_id;
    str dtmf;
};

struct dialog_timeout_event {
    str call_id;
    str arg1;
    str arg2;
};

struct dialog_hold_event {
    str call_id;
    str state;
};

struct dialog_refer_event {
    str call_id;
    str refer_to;
    str referred_by;
    str user_agent;
};

void cobj_on_dialog_response(const dialog_response_event& event);
void cobj_on_dialog_hangup(const dialog_hangup_event& event);
void cobj_on_dialog_eof(const dialog_eof_event& event);
void cobj_on_dialog_dtmf(const dialog_dtmf_event& event);
void cobj_on_dialog_timeout(const dialog_timeout_event& event);
void cobj_on_dialog_hold(const dialog_hold_event& event);
void cobj_on_dialog_refer(const dialog_refer_event& event);
// Ends every leg of the call object (row id of cobjs) with the code and reason.
void cobj_terminate(int cobj, int code, const str& reason);
// Stores the client matter code with the call object.
void cobj_set_cmc(int cobj, const str& cmc);
// Turns the recording of the leg (its number text) "on" or "off".
void leg_set_recording(const str& call_id, const str& state);
