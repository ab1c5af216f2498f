// The schedule of calls that the exchange places itself: wake-up calls and
// calling-card callbacks, ordered by due time.
//
// The schedule is not stored: load_wakeup_calls (scheduled_jobs.h) rebuilds the
// wake-up calls at start-up and pending callbacks are lost with a restart.
// run_scheduled_calls starts at most one due call per run of the keep-alive
// job.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"
#include "core/time.h"
#include "trunkcalls/call_schedule.h"

// The schedule itself (scheduled_calls, schedule_call, cancel_scheduled_call)
// is trunkcalls/call_schedule.h: the calling-card dialogue schedules its
// callbacks there.

// The next time the clock of the zone shows the hour and minute of the text
// ("7:30"), the seconds of now kept: now itself in the current minute, else
// the first minute ahead whose local time is that one, also across a change
// of the zone's daylight saving. A time the change skips is due at the first
// minute after the change; a time it repeats at its first occurrence. Text
// that does not parse counts as 0; hours and minutes beyond a day wrap.
timestamp next_wakeup_time(const str& time_text, const str& zone);
// The account's wake-up time changed from old_time to new_time (either may
// be empty): the pending wake-up call goes, and one is scheduled for the new
// time in the account's zone.
void reschedule_wakeup_call(int account, const str& old_time, const str& new_time);
