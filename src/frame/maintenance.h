// The maintenance thread: the exchange's slow, clock-driven housekeeping.
// Shortly after start it reads the large tables (call records, rates,
// address books); then it wakes at each quarter hour of the GMT clock and
// reboots the host when an automatic reboot is pending and no call leg
// exists, arms a reboot asked for the night at the day end, sends the
// call-record and domain-status e-mails at their times, and resets
// do-not-disturb, forwarding, caller-id blocking and agent logins at the end
// of each domain's day when the domain asks for it.
//
// Every decision is taken from the clock at the wake; a wake missed (the
// thread held up past a quarter hour) skips its reports for that day. The
// sleeps are relative and at least a minute long, so a wall clock that jumps
// either way never makes the thread spin.
//
// Locking: the thread takes main_mutex for the reboot test and for each
// pass of run_quarter_hour_jobs, releasing it for a second after every
// e-mail and reset.
#pragma once

#include "core/str.h"
#include "core/time.h"

// The wall clock and the sleep the thread uses; tests drive a whole day
// through them. Null restores the real one (timestamp::now, sleep_seconds).
// Set before the thread runs.
void set_maintenance_clock(timestamp (*now)(), void (*sleep)(int seconds));

// Sleeps n whole seconds (relative, restarted after a signal).
void sleep_seconds(int n);

// 23:56 to 23:59 or 00:00 to 00:10 local time in the zone.
bool is_day_end(timestamp time, const str& zone);
// The local hour is HH of the report time "HH:MM" and the minute lies from
// MM to MM + 13. A report time that is not two numbers joined by ":" is
// never due.
bool is_report_time(const str& report_time, timestamp time, const str& zone);
// Seconds until the next quarter hour of the GMT minute, the seconds of the
// time not taken off: (15 - minute mod 15) * 60.
int seconds_to_next_quarter_hour(timestamp time);

// The thread body; never returns.
void run_maintenance_thread();
// The thread body for a number of wakes (tests): the start, then that many
// sleeps and wakes; a negative number never returns.
void run_maintenance_thread_for(int wakes);
// What one wake does after its sleep: the automatic reboot, the day-end
// arming of a reboot asked for the night, run_quarter_hour_jobs.
void run_maintenance_wake();
// The e-mails and day-end resets due at the current time.
void run_quarter_hour_jobs();
