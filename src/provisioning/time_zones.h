// Local time in a named time zone, as the statistics and the maintenance
// thread read it. A reduced stand-in until the time-zone table is read from
// "timezones.xml": zones have a fixed offset and no daylight-saving rule;
// "GMT" always exists and an unknown (or empty) name is taken as "GMT".
//
// The zone table has its own lock; any thread may call the conversions.
// get_domain_time_zone reads table domains: caller holds main_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

struct local_time {
    int offset = 0;    // seconds added to UTC
    int year = 1970;
    int weekday = 4;   // 0 = Sunday
    int month = 1;     // 1 to 12
    int day = 1;       // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Setting timezone.
str get_default_time_zone();
// The domain's tz, else the default zone.
str get_domain_time_zone(int domain);
// UTC seconds since 1970 as local time in the zone.
local_time utc_to_local_time(uint32_t seconds, const str& zone);
// "%d %s %s %s:%s:%s %d": year, month, day, hour, minute, second (two digits
// each) and the weekday 1 = Sunday to 7.
str format_local_timestamp(uint32_t seconds, const str& zone);
// Enters (or changes) a zone of fixed offset east of UTC in seconds.
void define_time_zone(const str& name, int gmt_offset);
