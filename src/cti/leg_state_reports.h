// What the call objects report to the call-control interfaces when a leg
// changes state: the CSTA events of the leg's account and the TAPI call
// state of a leg a TAPI client placed.
//
// CSTA: the call events of the leg's account for the session monitoring it
// (cti/csta_events.h). TAPI: the LINE_CALLSTATE text of the leg's state to
// every x-tapi subscription of the bound account (tapi_lines.cpp); the leg
// row already gone gives DISCONNECTED.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// state: empty for the leg's own state column, or "terminated" when the leg
// ends; reason: "normal", or "redirected" for a leg a client deflected.
// The from text is not used (the leg's columns are read).
void csta_report_leg_state(int leg, const str& from, const str& state, const str& reason);
void tapi_send_call_state(int leg, const str& tapi_reference);
