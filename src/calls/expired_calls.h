// The sweep of stale legs: a leg whose end the server half never reported
// would keep its row, and its call object, for ever. Every removal of a call
// object sweeps the legs; each leg older than any call may last is dumped to
// "expired-%d.txt" (mode 0600: the dump holds the digits the caller keyed,
// PINs among them) in the working directory and ended like a hung-up leg.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Removes every expired leg. A sweep started while one is running (a
// removal inside the sweep) returns at once: the running sweep covers every
// leg that exists.
void remove_expired_legs();
// The 28 CR LF lines of the dump of that legs row.
str expired_leg_dump(int leg);
// Seconds a leg may live: setting max_call_duration plus 600 when above 0,
// else 28800.
int expired_leg_limit();
