// The dialog progress events: what happens to a leg that the call-control
// half has to know. Each writer builds one message element with its values
// in a fixed order and posts it with send_ctrl_soap; the leg is named by its
// slot number in decimal as "Call-ID" (TAPI carries a SIP Call-ID). Every
// text value is XML-escaped, so no peer text can close or add an element;
// the reader decodes the entities, so honest values arrive unchanged.
//
// Writers: any thread of the SIP/media half; they only queue. Handlers:
// dispatch_ctrl_soap on the http_thread_queue worker under main_mutex; each
// reads its values and hands them to the call objects through the
// listeners of link/call_control_listeners.h, or to the observer a test
// installed in their place.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "link/event_records.h"

// DialogResponse: Call-ID, CSeq, Code, Method, State, Redirect, Explanation, HasSdp.
void ctrl_dialog_response(int leg, int code, const str& reason, uint32_t cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp);
// DialogHangup: Call-ID, Reason, Report. The report is the last element.
void ctrl_dialog_hangup(int leg, const str& reason, const str& report);
// DialogEOF: Call-ID, File (the play list that ended).
void ctrl_dialog_eof(int leg, const str& file);
// DialogDTMF: Call-ID, DTMF (one character).
void ctrl_dialog_dtmf(int leg, const str& digit);
// DialogEND: Call-ID only.
void ctrl_dialog_end(int leg);
// DialogTimoutReport (the name is spelled so on the link): Call-ID, Arg1, Arg2.
void ctrl_dialog_timout_report(int leg, const str& arg1, const str& arg2);
// DialogHold: Call-ID, State (media direction of the peer's new SDP).
void ctrl_dialog_hold(int leg, const str& state);
// DialogRec: Call-ID, State (the INFO's Record header).
void ctrl_dialog_rec(int leg, const str& state);
// CMC: Call-ID, Cmc (the INFO's X-ClientCode header).
void ctrl_cmc(int leg, const str& cmc);
// DialogRefer: Call-ID, ReferTo, ReferredBy, UserAgent.
void ctrl_dialog_refer(int leg, const str& refer_to, const str& referred_by, const str& user_agent);
// TAPI: Call-ID (the SIP Call-ID of the request that carried the action),
// State (the request's first body, an x-tapi action).
void ctrl_tapi(const str& call_id, const str& state);

// Handlers of the call-control half, each with the raw content of its
// message element.
void soap_dialog_response(const str& content);
void soap_dialog_hangup(const str& content);
void soap_dialog_eof(const str& content);
void soap_dialog_dtmf(const str& content);
// A leg's slot is free: when the leg's row in legs still names a call
// object, that call is ended with 486 "Busy Here".
void soap_dialog_end(const str& content);
void soap_dialog_timout_report(const str& content);
void soap_dialog_hold(const str& content);
// Logs "Turn recording %s" and hands the state to leg_set_recording.
void soap_dialog_rec(const str& content);
void soap_cmc(const str& content);
void soap_dialog_refer(const str& content);
// Only for a Call-ID that names a row of registrations.
void soap_tapi(const str& content);

// Who takes the dialog events in place of the call objects: link tests and
// the link test driver, which play the call-control half themselves. A
// member that is set receives its event instead of the call objects; null
// members leave theirs to the call objects.
struct dialog_event_observer {
    void (*response)(const dialog_response_event&) = nullptr;
    void (*hangup)(const dialog_hangup_event&) = nullptr;
    void (*eof)(const dialog_eof_event&) = nullptr;
    void (*dtmf)(const dialog_dtmf_event&) = nullptr;
    void (*timeout)(const dialog_timeout_event&) = nullptr;
    void (*hold)(const dialog_hold_event&) = nullptr;
    void (*refer)(const dialog_refer_event&) = nullptr;
    void (*terminate)(int cobj, int code, const str& reason) = nullptr;
    void (*set_cmc)(int cobj, const str& cmc) = nullptr;
    void (*set_recording)(const str& call_id, const str& state) = nullptr;
};
// Installs the observer; returns the previous one. Caller holds main_mutex.
dialog_event_observer set_dialog_event_observer(const dialog_event_observer& observer);
