// Time zones read from "timezones.xml" and the conversion of UTC seconds to
// local time with their daylight-saving rules.
#include "config/time_zones.h"

#include <map>
#include <mutex>
#include <string>
#include <algorithm>
#include <vector>

#include "config/calendar.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/xml.h"

namespace {

// A zone of the map: its rule and the day strings built from it.
struct time_zone : time_zone_rule {
    std::map<int, std::string> dst_days;  // year -> day string
};

// The dictionary page of the zone names; the root's "dict" replaces it.
std::string dictionary_page = "timezones.xml";

// Names and texts are kept as std::string: a str would share its buffer
// with the caller's text, which lives on another thread.
std::mutex time_zone_mutex;
std::map<std::string, time_zone>& zones() {
    static std::map<std::string, time_zone> z = [] {
        std::map<std::string, time_zone> m;
        m["GMT"].index = 999999;
        return m;
    }();
    return z;
}

// Days since 1970-01-01 of January 1 of the year.
int64_t days_to_year(int64_t year) { return days_from_civil(year, 1, 1); }

const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The day of the year (0-based) on which the edge falls, or -1.
int find_edge_day(const dst_edge& e, int64_t year) {
    int weekday = (int)(((days_to_year(year) + 4) % 7 + 7) % 7) + 1;  // 1 = Sunday
    int day_of_year = 0, found = -1, count = 0;
    for (int m = 1; m <= 12; m++) {
        int length = month_days[m - 1] + (m == 2 && leap_year(year) ? 1 : 0);
        for (int d = 1; d <= length; d++, day_of_year++, weekday = weekday % 7 + 1) {
            if (m != e.month) continue;
            if (e.day >= 1) {
                if (d == e.day) return day_of_year;
                continue;
            }
            if (weekday != e.day_of_week) continue;
            found = day_of_year;
            if (++count == e.week_of_month) return found;
        }
    }
    return found;
}

const std::string& dst_days_nolock(time_zone& z, int64_t year) {
    auto it = z.dst_days.find((int)year);
    if (it != z.dst_days.end()) return it->second;
    std::string days(leap_year(year) ? 366 : 365, '0');
    if (z.dst_offset != 0) {
        if (z.start.month > z.stop.month) days.assign(days.size(), '1');
        int start = find_edge_day(z.start, year);
        if (start < 0) start = 0;
        days[start] = '2';
        for (size_t i = start + 1; i < days.size(); i++) days[i] = '1';
        int stop = find_edge_day(z.stop, year);
        if (stop < 0) stop = start;
        days[stop] = '3';
        for (size_t i = stop + 1; i < days.size() && days[i] != '2'; i++) days[i] = '0';
    }
    // Years far from now are not kept: a caller walking many years would
    // otherwise grow the cache without end.
    if (year < 1970 || year > 2200) {
        static thread_local std::string scratch;
        scratch = days;
        return scratch;
    }
    return z.dst_days[(int)year] = days;
}

// Offsets and times of the file are kept within two days: enough for any
// real zone, and no sum of them can overflow.
int bounded(int64_t v) {
    const int64_t limit = 2 * 86400;
    return (int)(v < -limit ? -limit : v > limit ? limit : v);
}

int clock_seconds(const str& text) {
    return bounded((int64_t)text.word(0, ':').to_int() * 3600 + (int64_t)text.word(1, ':').to_int() * 60);
}

int week_of_month(const str& text) { return text.trim(' ').equals_nocase("last") ? 9 : text.to_int(); }

void read_zone_nolock(time_zone& z, const str& content) {
    str rest = content;
    while (!rest.empty()) {
        xml_node child = xml_node::parse(xml_take_element(rest), false);
        str name = child.name();
        if (name.empty()) continue;
        str v = child.value();
        if (name == "gmt_offset") z.gmt_offset = bounded(v.to_int());
        else if (name == "dst_offset") z.dst_offset = bounded(v.to_int());
        else if (name == "dst_start_month") z.start.month = v.to_int();
        else if (name == "dst_start_day") z.start.day = v.to_int();
        else if (name == "dst_start_day_of_week") z.start.day_of_week = v.to_int();
        else if (name == "dst_start_week_of_month") z.start.week_of_month = week_of_month(v);
        else if (name == "dst_start_time") z.start.time = clock_seconds(v);
        else if (name == "dst_stop_month") z.stop.month = v.to_int();
        else if (name == "dst_stop_day") z.stop.day = v.to_int();
        else if (name == "dst_stop_day_of_week") z.stop.day_of_week = v.to_int();
        else if (name == "dst_stop_week_of_month") z.stop.week_of_month = week_of_month(v);
        else if (name == "dst_stop_time") z.stop.time = clock_seconds(v);
        else z.extras[name.to_string()] = v.to_string();
    }
    z.dst_days.clear();
}

}  // namespace

str get_default_time_zone() { return get_setting(s_timezone); }

str get_domain_time_zone(int domain) {
    str zone = domains.get(domain, str("tz"));
    return zone.empty() ? get_default_time_zone() : zone;
}

local_time utc_to_local_time(uint32_t seconds, const str& zone) {
    local_time t;
    std::lock_guard<std::mutex> g(time_zone_mutex);
    auto it = zones().find(zone.to_string());
    if (it == zones().end()) it = zones().find("GMT");
    time_zone& z = it->second;
    t.offset = z.gmt_offset;
    int64_t s = (int64_t)seconds + z.gmt_offset;
    int64_t days = days_of_seconds(s);
    int64_t secs = s - days * 86400;
    int64_t year;
    civil_from_days(days, year, t.month, t.day);
    if (z.dst_offset != 0) {
        int day_of_year = (int)(days - days_to_year(year));
        char c = dst_days_nolock(z, year)[day_of_year];
        bool dst = c == '1' || (c == '2' && secs >= z.start.time) || (c == '3' && secs < z.stop.time - z.dst_offset);
        if (dst) {
            secs += z.dst_offset;
            t.offset += z.dst_offset;
            // Past midnight (or, for an odd negative extra offset, before
            // it): the calendar moves with it.
            int64_t shift = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
            days += shift;
            secs -= shift * 86400;
            civil_from_days(days, year, t.month, t.day);
        }
    }
    t.year = (int)year;
    t.weekday = (int)(((days + 4) % 7 + 7) % 7);
    t.hour = (int)(secs / 3600);
    t.minute = (int)(secs / 60 % 60);
    t.second = (int)(secs % 60);
    return t;
}

str format_local_timestamp(uint32_t seconds, const str& zone) {
    int offset;
    return format_local_timestamp_offset(seconds, zone, offset);
}

str format_local_timestamp_offset(uint32_t seconds, const str& zone, int& offset) {
    local_time t = utc_to_local_time(seconds, zone);
    offset = t.offset;
    return str::format("%d %s %s %s:%s:%s %d", t.year, str(t.month, 2), str(t.day, 2), str(t.hour, 2),
                       str(t.minute, 2), str(t.second, 2), t.weekday + 1);
}

void define_time_zone(const str& name, int gmt_offset) {
    std::lock_guard<std::mutex> g(time_zone_mutex);
    time_zone& z = zones()[name.to_string()];
    z.gmt_offset = gmt_offset;
    z.dst_offset = 0;
    z.dst_days.clear();
}

int read_time_zones(const str& text) {
    xml_node root = xml_node::parse(text, true);
    if (root.name() != "timezones") return 0;
    str dictionary = root.get_attribute(str("dict"));
    str names;
    int count = 0;
    {
        std::lock_guard<std::mutex> g(time_zone_mutex);
        dictionary_page = dictionary.empty() ? "timezones.xml" : dictionary.to_string();
        static int next_index = 1;
        str rest = root.raw_content();
        while (!rest.empty()) {
            xml_node zone = xml_node::parse(xml_take_element(rest), false);
            if (zone.name() != "zone") continue;
            str name = zone.get_attribute(str("name"));
            time_zone& z = zones()[name.to_string()];
            z.index = next_index++;
            names += " ";
            names += name;
            read_zone_nolock(z, zone.raw_content());
            count++;
        }
    }
    if (!names.empty() && log_enabled(LOG_GENERAL, 7))
        write_log(LOG_GENERAL, 7, str::format("Found time zones%s", names), str::null);
    return count;
}

str get_dst_days(const str& zone, int year) {
    std::lock_guard<std::mutex> g(time_zone_mutex);
    auto it = zones().find(zone.to_string());
    if (it == zones().end()) return str();
    return str::from(dst_days_nolock(it->second, year));
}

str time_zone_extra(const str& zone, const str& element) {
    std::lock_guard<std::mutex> g(time_zone_mutex);
    auto it = zones().find(zone.to_string());
    if (it == zones().end()) return str();
    auto e = it->second.extras.find(element.to_string());
    return e == it->second.extras.end() ? str() : str::from(e->second);
}

bool copy_time_zone(const str& zone, time_zone_rule& out) {
    std::lock_guard<std::mutex> g(time_zone_mutex);
    auto it = zones().find(zone.to_string());
    if (it == zones().end()) return false;
    out = it->second;
    return true;
}

int local_time_offset(const str& zone, int64_t year, int day_of_year, int seconds_of_day) {
    std::lock_guard<std::mutex> g(time_zone_mutex);
    auto it = zones().find(zone.to_string());
    if (it == zones().end()) return 0;
    time_zone& z = it->second;
    int offset = z.gmt_offset;
    if (z.dst_offset == 0) return offset;
    const std::string& days = dst_days_nolock(z, year);
    if (day_of_year < 0 || day_of_year >= (int)days.size()) return offset;
    char c = days[day_of_year];
    if (c == '1' || (c == '2' && seconds_of_day >= z.start.time) ||
        (c == '3' && seconds_of_day < z.stop.time - z.dst_offset))
        offset += z.dst_offset;
    return offset;
}

str time_zone_dictionary() {
    std::lock_guard<std::mutex> g(time_zone_mutex);
    return str::from(dictionary_page);
}

std::vector<std::string> time_zone_names() {
    std::vector<std::pair<int, std::string>> order;
    {
        std::lock_guard<std::mutex> g(time_zone_mutex);
        for (auto& [name, z] : zones()) order.emplace_back(z.index, name);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& o : order) names.push_back(o.second);
    return names;
}
