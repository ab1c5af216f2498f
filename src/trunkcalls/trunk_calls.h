// Outgoing calls to numbers: through the caller's dial plan to a trunk, the
// loopback or a local extension, and the failover to the next trunk.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Dials the number for the account on behalf of the call object's calling
// leg; confirm is the confirmation key text for the new leg, start the
// dial-plan preference after which to look. Result 0: a leg was placed
// (out_leg its row); 1 to 5: the refusals of the dial plan, rates, credit,
// CO lines and routing.
int cobj_dial_number(int& out_leg, int cobj, int leg, int account, const str& number, const str& confirm,
                     int start);
// Whether a failed trunk call may go on to the next dial-plan entry.
bool trunk_failover_allowed(int trunk, int code, const str& number);
