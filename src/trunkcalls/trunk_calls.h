// Outgoing calls to numbers: through the caller's dial plan to a trunk, the
// loopback or a local extension, and the failover to the next trunk.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Dials the number for the account on behalf of the call object's calling
// leg; confirm is the confirmation key text for the new leg, start the
// dial-plan preference after which to look. Results: 0 placed on a trunk,
// looped back (out_leg the new leg) or ringing a local extension (out_leg
// 0); 1 nothing to dial; 2 no rate for the number on a trunk with rates;
// 3 not enough credit; 4 no CO line and no failover, or the extension has
// no registration or is busy; 5 handed to routing (a local account that is
// not an extension).
int cobj_dial_number(int& out_leg, int cobj, int leg, int account, const str& number, const str& confirm,
                     int start);
// Whether a failed trunk call may go on to the next dial-plan entry, by the
// trunk's failover mode; the administrators are mailed when it may.
bool trunk_failover_allowed(int trunk, int code, const str& number);
// The failover notice to the administrators (setting email_trunk_failover).
void send_trunk_failover_email(int trunk, int code, const str& number);
