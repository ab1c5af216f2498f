#include "provisioning/local_time_input.h"

#include "config/calendar.h"
#include "config/time_zones.h"

uint32_t local_to_utc_time(const str& zone, int year, int month, int day, int hour, int minute, int second) {
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    // Signed 64 bits throughout: a zone west of GMT must not wrap a time
    // near the start of the range.
    int64_t first = days_from_civil(year, 1, 1);
    int64_t days = days_from_civil(year, month, day);
    int64_t into_day = (int64_t)hour * 3600 + minute * 60 + second;
    // The day of the year of the date as written (31 February runs on into
    // March, as the day is not checked against the month).
    int day_of_year = (int)(days - first);
    int year_days = leap_year(year) ? 366 : 365;
    if (day_of_year >= year_days) day_of_year = year_days - 1;
    int64_t t = days * 86400 + into_day - local_time_offset(zone, year, day_of_year, (int)into_day);
    if (t < 0 || t > (int64_t)UINT32_MAX) return 0;
    return (uint32_t)t;
}
