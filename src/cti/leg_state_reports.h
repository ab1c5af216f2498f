// What the call objects report to the call-control interfaces when a leg
// changes state: the CSTA events of the leg's account and the TAPI call
// state of a leg a TAPI client placed.
//
// A reduced form until the CSTA and TAPI servers are built: each report is
// written down in cti_requests ("csta_report_leg_state 7 normal connected")
// and logged (application facility, level 9).
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// cause: "normal", or "redirected" for a leg a client deflected.
void csta_report_leg_state(int leg, const str& from, const str& extra, const str& cause);
void tapi_send_call_state(int leg, const str& tapi_reference);
