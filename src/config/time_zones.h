// Local time in a named time zone. The zones come from "timezones.xml", read
// once at start-up: each has a fixed offset from UTC and may have a
// daylight-saving rule (a fixed day, or the Nth or last weekday of a month).
// "GMT" always exists and an unknown (or empty) name is taken as "GMT". The
// provisioning loader reads the file (load_time_zones,
// provisioning/provisioning_start.h) through read_time_zones. The
// calendar arithmetic is our own: the host's zone database and environment
// (TZ, tzset) play no part.
//
// The zone table has its own lock; any thread may call the conversions.
// get_domain_time_zone reads table domains: caller holds main_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/str.h"

// One daylight-saving edge of a zone ("dst_start_..." or "dst_stop_..." in
// the file): a fixed day of the month, or (day 0 or less) the Nth weekday
// of the month, 9 standing for the last one.
struct dst_edge {
    int month = 0;           // 1 to 12
    int day = 0;             // day of the month; 0 or less: weekday rule
    int day_of_week = 0;     // 1 = Sunday to 7
    int week_of_month = 0;   // 1 to 5, 9 = last
    int time = 0;            // seconds after local midnight (standard time
                             // at the start, daylight time at the stop)
};

// A zone as the file gives it. Texts are std::string: a copy crosses
// threads.
struct time_zone_rule {
    int index = 0;           // position in the file from 1; "GMT" 999999 unless listed
    int gmt_offset = 0;      // seconds east of UTC
    int dst_offset = 0;      // extra seconds of daylight time; 0: no DST
    dst_edge start, stop;
    std::map<std::string, std::string> extras;   // further elements by name
};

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
// The same, with the offset applied (seconds east of UTC).
str format_local_timestamp_offset(uint32_t seconds, const str& zone, int& offset);
// Enters (or changes) a zone of fixed offset east of UTC in seconds, without
// daylight saving.
void define_time_zone(const str& name, int gmt_offset);

// Enters the zones of a "timezones.xml" text; answers the number of zones.
// A root other than "timezones" or a text that does not parse enters none.
int read_time_zones(const str& text);
// The days of the year in the zone: '0' standard time, '1' daylight time,
// '2' the day daylight time starts, '3' the day it ends. Empty for an unknown
// zone; all '0' for a zone without daylight saving.
str get_dst_days(const str& zone, int year);
// A further element of the zone in the file ("ampm", ...); empty if none.
str time_zone_extra(const str& zone, const str& element);
// A copy of the zone's record; false (out unchanged) for a name that is not
// in the map ("GMT" is not taken in its place).
bool copy_time_zone(const str& zone, time_zone_rule& out);
// Seconds to subtract from a local time of the zone to get UTC: the
// standard offset, plus the daylight offset when the day string of the year
// says so at that local day of the year (0-based) and second of the day.
// The hour repeated at the end of DST reads as standard time, the hour
// skipped at its start as daylight time. 0 for an unknown zone.
int local_time_offset(const str& zone, int64_t year, int day_of_year, int seconds_of_day);
// The dictionary page that translates zone names: "timezones.xml" unless
// the file's root names another with "dict".
str time_zone_dictionary();
// Every zone name in file order ("GMT" last unless the file lists it).
std::vector<std::string> time_zone_names();
