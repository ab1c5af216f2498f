// Service flags: the one way every feature asks a flag (clock mode by its
// weekly schedule and holidays in the domain's zone, else the stored state),
// the schedule test that the extensions' office hours use too, and the
// quarter-minute job that follows the clock flags' edges and ages the IP
// access list.
//
// Local time texts are those of format_local_timestamp: "2025 03 04
// 09:29:00 3" (year, month, day, clock time, weekday 1 = Sunday to 7).
//
// Caller holds main_mutex.
#pragma once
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
