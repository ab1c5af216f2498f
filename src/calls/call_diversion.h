// The Diversion value that the outgoing legs of a redirected call carry.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Stores in cobjs.diversion the Diversion header value for the account with
// the reason (an RFC 5806 token such as "unconditional"): "<tel:" name ">"
// or, with setting diversion_style "sip", the account's name-addr, then
// ";reason=", the reason and ";screen=no;privacy=off" (a name-addr without
// angle brackets gets them, so that the parameters stay the header's).
// Saved. An account or call object that does not exist stores nothing
// (logged): an empty address would make the header unparsable for the far
// end. Only the reason's first word is taken (no line end reaches a header).
void cobj_set_diversion(int cobj, int account, const str& reason);
