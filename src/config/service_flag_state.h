// Service flags: the one way every feature asks a flag (clock mode by its
// weekly schedule and holidays in the domain's zone, else the stored state)
// and the schedule test that the extensions' office hours use too. Pure
// reads of the tables, kept with them so that the phone buttons, the dialog
// documents and the groups ask a flag without reaching up into voice, which
// owns the quarter-minute job and the call to a flag (voice/service_flags.h).
//
// Local time texts are those of format_local_timestamp: "2025 03 04
// 09:29:00 3" (year, month, day, clock time, weekday 1 = Sunday to 7).
//
// Caller holds main_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

// "true", "false" or the stored text; "false" (logged) for an account that
// is no service flag.
str srvflag_state(int account);

// The srvflags column of a weekday 1 = Sunday to 7; empty for any other.
str weekday_column(int weekday);
// The month and day of the local time are among the "M/D" words.
bool is_listed_holiday(const str& local, const str& holidays);
// No "start-end" range of the blank-separated list covers the clock time
// (start inclusive, end exclusive, at minute resolution; "P"/"PM" adds 12
// to hours other than 12; a range missing its start or end is skipped).
bool outside_time_ranges(const str& local, const str& ranges);
// A listed holiday, or outside the ranges of the local time's weekday.
bool outside_schedule(const str& local, const str& holidays, const str& sun, const str& mon, const str& tue,
                      const str& wed, const str& thu, const str& fri, const str& sat);
// The same on the holiday and weekday columns of a srvflags row.
bool srvflag_outside_schedule(const str& local, int row);

// The parts of a local time text the schedule needs, read once (the
// quarter-minute job reads one per domain for all its flags).
struct schedule_clock {
    int64_t month = 0, day = 0, weekday = 0, minute = 0;  // minute of the day
};
schedule_clock read_schedule_clock(const str& local);
// srvflag_outside_schedule on a local time already read.
bool srvflag_row_outside_schedule(const schedule_clock& c, int row);
// The srvflags mode that follows the schedule ("clock").
bool is_clock_mode(const str& mode);
