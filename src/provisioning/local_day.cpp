#include "provisioning/local_day.h"

#include "provisioning/time_zones.h"

local_day local_day_start(uint32_t seconds, const str& zone) {
    local_time t = utc_to_local_time(seconds, zone);
    int64_t into_day = (int64_t)t.hour * 3600 + t.minute * 60 + t.second;
    int64_t start = (int64_t)seconds - into_day;
    // A daylight-saving change during the night moves midnight by the
    // difference of the two offsets.
    if (start > 0) {
        local_time m = utc_to_local_time((uint32_t)start, zone);
        if (m.offset != t.offset && (m.hour != 0 || m.minute != 0)) start += t.offset - m.offset;
    }
    if (start < 0) start = 0;
    local_day out;
    out.start_ms = (uint64_t)start * 1000;
    out.year = t.year;
    out.month = t.month;
    out.day = t.day;
    return out;
}
