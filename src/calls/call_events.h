// The call-object operations that take the dialog progress events (the
// records are link/event_records.h's; the frame adds these functions to
// the link's listeners).
//
// Caller holds main_mutex (the http_thread_queue worker runs the handlers).
#pragma once

#include "core/str.h"
#include "link/event_records.h"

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
