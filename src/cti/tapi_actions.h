// TAPI line messages: the call states of the legs a TAPI client placed,
// and the client's actions inside its x-tapi subscription dialog.
//
// Locking: caller holds main_mutex (call-object events and the link-event
// worker).
#pragma once

#include "core/str.h"

// Executes the x-tapi action text for the subscription in that row of the
// registrations table: MakeCall, Drop and CloseCall (names without case);
// anything else does nothing.
void tapi_handle_action(int registration_row, const str& action);

// The number to dial of a TAPI address: its digits, and a '+' only before
// the first kept character ("tel:+1 (2) 3" gives "+123").
str tapi_dial_digits(const str& address);
// The LINE_CALLSTATE text of a leg state for the line.
str tapi_call_state_message(const str& state, int line);
