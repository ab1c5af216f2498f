// Call progress: what the responses of destination legs do to a call, and
// the joining of two legs' media that answer, resume and transfer share.
//
// Caller holds main_mutex.
#pragma once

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
