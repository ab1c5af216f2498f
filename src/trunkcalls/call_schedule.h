// The list of calls that the exchange places itself later: wake-up calls
// and calling-card callbacks, ordered by due time. The calling-card
// dialogue adds its callbacks here; voice keeps the wake-up calls in step
// with the extensions and starts the due calls (voice/scheduled_calls.h).
//
// Not stored: pending callbacks are lost with a restart.
//
// Locking: caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"
#include "core/time.h"

struct scheduled_call {
    int account = 0;
    str purpose;   // "wakeup" or "callback"
    str number;    // callback: the number to call; wake-up: empty
    str extra;     // callback: the calling-card account; wake-up: empty
};

// Due time (wall clock) to entry; entries of equal time keep their order.
extern std::multimap<timestamp, scheduled_call> scheduled_calls;

void schedule_call(timestamp due, int account, const str& purpose, const str& number, const str& extra);
// Removes the first entry, in due-time order, of that account and purpose.
void cancel_scheduled_call(int account, const str& purpose);
