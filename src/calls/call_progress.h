// Call progress: what the responses of destination legs do to a call, and
// the joining of two legs' media that answer, resume and transfer share.
//
// Caller holds main_mutex.
#pragma once

#include "calls/call_events.h"
#include "core/str.h"

// Joins the media of the legs whose Call-IDs (legs.id) are a and b: music
// on hold stopped on b then a; with send_ok, 200 "Ok" to b then a; then
// ConnectCalls (b, a). Digit analysis of a is analyse_a, of b off, unless
// the domain has call codes (record_start, park_call, end_call), when each
// leg of a local account analyses digits.
void connect_legs(const str& a, const str& b, bool send_ok, bool analyse_a);
// True when any of the domain's (row id) record_start, park_call, end_call
// is set.
bool domain_has_call_codes(int domain);

// The winning answer of a call: the caller's call_return emptied, the
// caller's ring timer cleared, every other leg of the call object ended
// with 1487 "Request Terminated" (CANCEL with "Call completed elsewhere"),
// then connect_legs (primary, answering, with 200, analyse_caller).
void cobj_connect_answer(int cobj, int primary, const str& primary_id, int answering,
                         const dialog_response_event& event, bool analyse_caller);

// The automatic recordings of an answered call by its type: attendant
// (caller "o" by rec_internal, answering leg "i" by rec_extension), extcall
// (caller "o" by rec_911 for priority "911" else rec_external, answering
// leg "i" by rec_external), hunt and acd (caller "i" for the group in iu,
// with the name of the member in ia); other types record nothing.
void cobj_record_on_answer(int cobj, int primary, int responding);

// Whether calls of the account (users row) are recorded: the account's
// column in its own record (extensions, acds or hunts by users.type) when
// it is exactly "true" or "false", else the domain's column is "true".
bool recording_rule_enabled(int account, const str& account_column, int domain, const str& domain_column);
