#include "provisioning/local_time_input.h"

#include "provisioning/time_zones.h"

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

uint32_t local_to_utc_time(const str& zone, int year, int month, int day, int hour, int minute, int second) {
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    int64_t wall = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The offset at the wall time read as UTC, then again at the first
    // guess, so a time near a daylight-saving change takes the offset that
    // holds at that moment.
    int offset = utc_to_local_time((uint32_t)wall, zone).offset;
    offset = utc_to_local_time((uint32_t)(wall - offset), zone).offset;
    return (uint32_t)(wall - offset);
}
