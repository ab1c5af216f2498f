#include "provisioning/local_day.h"

#include "provisioning/local_time_input.h"
#include "config/time_zones.h"

namespace {

// Midnight from the clock time of the moment itself: for years that the
// local-time input does not take, and for a midnight that a change skips.
int64_t midnight_by_clock(uint32_t seconds, const str& zone, const local_time& t) {
    int64_t into_day = (int64_t)t.hour * 3600 + t.minute * 60 + t.second;
    int64_t start = (int64_t)seconds - into_day;
    // A daylight-saving change during the night moves midnight by the
    // difference of the two offsets.
    if (start > 0) {
        local_time m = utc_to_local_time((uint32_t)start, zone);
        if (m.offset != t.offset && (m.hour != 0 || m.minute != 0)) start += t.offset - m.offset;
    }
    return start < 0 ? 0 : start;
}

}  // namespace

local_day local_day_start(uint32_t seconds, const str& zone) {
    local_time t = utc_to_local_time(seconds, zone);
    // Local midnight of that date read back through the zone's rule.
    int64_t start = local_to_utc_time(zone, t.year, t.month, t.day, 0, 0, 0);
    if (start == 0 || start > (int64_t)seconds) {
        start = midnight_by_clock(seconds, zone, t);
    } else {
        // A change at midnight skips 00:00: the day then begins at the
        // change, not in the evening before.
        local_time m = utc_to_local_time((uint32_t)start, zone);
        if (m.day != t.day) start = midnight_by_clock(seconds, zone, t);
    }
    local_day out;
    out.start_ms = (uint64_t)start * 1000;
    out.year = t.year;
    out.month = t.month;
    out.day = t.day;
    return out;
}
