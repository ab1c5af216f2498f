// The start of the local day in a named time zone, for the daily journals
// and reports that keep "today" by the tenant's clock, not the host's.
//
// Any thread may call it (the zone table has its own lock).
#pragma once

#include <cstdint>

#include "core/str.h"

struct local_day {
    uint64_t start_ms = 0;   // local midnight beginning the day, ms since 1970
    int year = 1970;
    int month = 1;           // 1 to 12
    int day = 1;             // 1 to 31
};

// The local day of the zone that holds the moment (whole seconds since
// 1970); an unknown zone counts as GMT.
local_day local_day_start(uint32_t seconds, const str& zone);
