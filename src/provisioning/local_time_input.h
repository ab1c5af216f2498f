// Local date and time fields of a named zone back to UTC, for times that
// people type (scheduled conferences).
//
// The zone table has its own lock; any thread may call it.
#pragma once

#include <cstdint>

#include "core/str.h"

// UTC seconds of the local time in the zone; 0 outside the years 2000 to
// 2099, months 1 to 12, days 1 to 31, hours below 24 and minutes and
// seconds below 60.
uint32_t local_to_utc_time(const str& zone, int year, int month, int day, int hour, int minute, int second);
