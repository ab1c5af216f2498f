// Time-zone stand-in: fixed offsets only, no "timezones.xml" yet.
#include "provisioning/time_zones.h"

#include <map>
#include <mutex>
#include <string>

#include "config/settings.h"
#include "config/table.h"

namespace {

// Names are kept as std::string: a str key would share its buffer with the
// caller's text, which lives on another thread.
std::mutex time_zone_mutex;
std::map<std::string, int>& zones() {
    static std::map<std::string, int> z{{"GMT", 0}};
    return z;
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void civil_from_days(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = (int)(doy - (153 * mp + 2) / 5 + 1);
    month = (int)(mp < 10 ? mp + 3 : mp - 9);
    year = (int)(y + (month <= 2 ? 1 : 0));
}

}  // namespace

str get_default_time_zone() { return get_setting(s_timezone); }

str get_domain_time_zone(int domain) {
    str zone = domains.get(domain, str("tz"));
    return zone.empty() ? get_default_time_zone() : zone;
}

local_time utc_to_local_time(uint32_t seconds, const str& zone) {
    local_time t;
    {
        std::lock_guard<std::mutex> g(time_zone_mutex);
        auto it = zones().find(zone.to_string());
        if (it == zones().end()) it = zones().find("GMT");
        t.offset = it->second;
    }
    int64_t s = (int64_t)seconds + t.offset;
    int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    int64_t secs = s - days * 86400;
    t.weekday = (int)(((days + 4) % 7 + 7) % 7);
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = (int)(secs / 3600);
    t.minute = (int)(secs / 60 % 60);
    t.second = (int)(secs % 60);
    return t;
}

str format_local_timestamp(uint32_t seconds, const str& zone) {
    local_time t = utc_to_local_time(seconds, zone);
    return str::format("%d %s %s %s:%s:%s %d", t.year, str(t.month, 2), str(t.day, 2), str(t.hour, 2),
                       str(t.minute, 2), str(t.second, 2), t.weekday + 1);
}

void define_time_zone(const str& name, int gmt_offset) {
    std::lock_guard<std::mutex> g(time_zone_mutex);
    zones()[name.to_string()] = gmt_offset;
}
