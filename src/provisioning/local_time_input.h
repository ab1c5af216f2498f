// Local date and time fields of a named zone back to UTC, for times that
// people type (scheduled conferences).
//
// The zone table has its own lock; any thread may call it.
#pragma once

#include <cstdint>

#include "core/str.h"

// UTC seconds of the local time in the zone; 0 outside the years 2000 to
// 2099, months 1 to 12, days 1 to 31, hours below 24 and minutes and
// seconds below 60. The offset is the zone's on that local day at that
// local time: the hour that repeats when DST ends reads as standard time,
// the hour skipped when it starts as daylight time. An unknown zone reads
// the time as UTC.
uint32_t local_to_utc_time(const str& zone, int year, int month, int day, int hour, int minute, int second);
