// Local time in a named time zone. The zones come from "timezones.xml", read
// once at start-up: each has a fixed offset from UTC and may have a
// daylight-saving rule (a fixed day, or the Nth or last weekday of a month).
// "GMT" always exists and an unknown (or empty) name is taken as "GMT". The
// calendar arithmetic is our own: the host's zone database and environment
// (TZ, tzset) play no part.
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
// Enters (or changes) a zone of fixed offset east of UTC in seconds, without
// daylight saving.
void define_time_zone(const str& name, int gmt_offset);

// Reads "timezones.xml" (the override directory, else the stored copy) once
// per process; a second call does nothing. Logs "Found time zones ..." with
// the names it entered.
void load_time_zones();
// Enters the zones of a "timezones.xml" text; answers the number of zones.
// A root other than "timezones" or a text that does not parse enters none.
int read_time_zones(const str& text);
// The days of the year in the zone: '0' standard time, '1' daylight time,
// '2' the day daylight time starts, '3' the day it ends. Empty for an unknown
// zone; all '0' for a zone without daylight saving.
str get_dst_days(const str& zone, int year);
// A further element of the zone in the file ("ampm", ...); empty if none.
str time_zone_extra(const str& zone, const str& element);
