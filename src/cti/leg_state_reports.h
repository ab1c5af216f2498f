// What the call objects report to the call-control interfaces when a leg
// changes state: the CSTA events of the leg's account and the TAPI call
// state of a leg a TAPI client placed.
//
// CSTA: the call events of the leg's account for the session monitoring it
// (cti/csta_events.h). TAPI, a reduced form until that server is built: the
// report is written down in cti_requests ("tapi_send_call_state 7 t-77
// connected") and logged (application facility, level 9).
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// state: empty for the leg's own state column, or "terminated" when the leg
// ends; reason: "normal", or "redirected" for a leg a client deflected.
// The from text is not used (the leg's columns are read).
void csta_report_leg_state(int leg, const str& from, const str& state, const str& reason);
void tapi_send_call_state(int leg, const str& tapi_reference);
