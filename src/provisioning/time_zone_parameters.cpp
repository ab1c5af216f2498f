#include "provisioning/time_zone_parameters.h"

#include <string>

#include "config/settings.h"
#include "core/ip.h"
#include "core/url_text.h"
#include "provisioning/ntp_server.h"
#include "config/time_zones.h"

namespace {

// At least two digits, a minus sign in front when negative.
str two(int n) { return n < 0 ? str::format("-%s", str(-n, 2)) : str(n, 2); }

int hours_of(int seconds) { return seconds / 3600; }
int minutes_of(int seconds) { return seconds / 60 % 60; }
int seconds_of(int seconds) { return seconds % 60; }

bool is_fixed_date(const dst_edge& e) { return e.day >= 1; }

// The offset/index pairs of the handset's list; 8 to 13 are in the
// handset's own order, not the offsets'.
const int handset_offsets[][2] = {
    {-43200, 0},  {-39600, 1},  {-36000, 2},  {-32400, 3},  {-28800, 4},  {-25200, 5},  {-21600, 6},
    {-18000, 7},  {-12600, 8},  {-14400, 9},  {-9000, 10},  {-10800, 11}, {-5400, 12},  {-7200, 13},
    {-3600, 14},  {0, 15},      {3600, 16},   {7200, 17},   {10800, 18},  {12600, 19},  {14400, 20},
    {16200, 21},  {18000, 22},  {19800, 23},  {20700, 24},  {21600, 25},  {23400, 26},  {25200, 27},
    {28800, 28},  {32400, 29},  {34200, 30},  {36000, 31},  {39600, 32},  {43200, 33},  {46800, 34},
};

// The edge variables "dst-start-..." and "dst-stop-..." by their tail.
str edge_value(const dst_edge& e, const str& field, bool& known) {
    known = true;
    if (field == "month") return decimal(e.month);
    if (field == "day") return e.day >= 1 ? decimal(e.day) : str();
    if (field == "day0") return decimal(e.day);
    if (field == "dayp") return e.day >= 1 && e.day <= 5 ? decimal(7 * e.day - 6) : str();
    if (field == "hour") return decimal(hours_of(e.time));
    if (field == "secs") return decimal(e.time);
    if (field == "time") return str::format("%s:%s", two(hours_of(e.time)), two(minutes_of(e.time)));
    if (field == "wday") return decimal(e.day_of_week);
    if (field == "last") return str(e.week_of_month > 5 ? "1" : "0");
    if (field == "week") return decimal(e.week_of_month);
    known = false;
    return str();
}

str vako(const time_zone_rule& z) {
    if (z.dst_offset == 0) return str();
    const dst_edge &a = z.start, &b = z.stop;
    if (is_fixed_date(a))
        return str::format("%d %d.%d %d:%d:%d %d.%d %d:%d:%d", z.dst_offset, a.day, a.month, hours_of(a.time),
                           minutes_of(a.time), seconds_of(a.time), b.day, b.month, hours_of(b.time), minutes_of(b.time),
                           seconds_of(b.time));
    return str::format("%d %d.%d.%d %d:%d:%d %d.%d.%d %d:%d:%d", z.dst_offset, a.month,
                       clamp_week_of_month(a.week_of_month), weekday_to_iso(a.day_of_week), hours_of(a.time),
                       minutes_of(a.time), seconds_of(a.time), b.month, clamp_week_of_month(b.week_of_month),
                       weekday_to_iso(b.day_of_week), hours_of(b.time), minutes_of(b.time), seconds_of(b.time));
}

str spa(const time_zone_rule& z) {
    if (z.dst_offset == 0) return str();
    const dst_edge &a = z.start, &b = z.stop;
    int save = hours_of(z.dst_offset);
    if (is_fixed_date(a))
        return str::format("start=%d/%d/0/%d:%d;end=%d/%d/0/%d:%d;save=%d", a.month, a.day, hours_of(a.time),
                           minutes_of(a.time), b.month, b.day, hours_of(b.time), minutes_of(b.time), save);
    auto week = [](int w) { return w > 5 ? -1 : w; };
    return str::format("start=%d/%d/%d/%d:%d;end=%d/%d/%d/%d:%d;save=%d", a.month, week(a.week_of_month),
                       weekday_to_iso(a.day_of_week), hours_of(a.time), minutes_of(a.time), b.month,
                       week(b.week_of_month), weekday_to_iso(b.day_of_week), hours_of(b.time), minutes_of(b.time),
                       save);
}

str ntp_address(const str& phone_address) {
    int port = ntp_server_port();
    if (port == 0) return get_setting(s_ntp_host);
    str local = get_local_address(phone_address);
    if (port == 123) return ip_to_text(local, false);
    return str::format("%s:%d", ip_to_text(local, true), port);
}

// "enum default zone=value ...": the value of the zone's pair, else the
// default, URL-decoded as form text.
str enum_value(const str& zone, const str& name) {
    for (int i = 2;; i++) {
        str pair = name.word(i, ' ');
        if (pair.empty()) break;
        int eq = pair.find("=");
        if (eq < 0) continue;
        if (pair.left(eq).equals_nocase(zone)) return url_decode_to_lines(pair.substr(eq + 1));
    }
    return url_decode_to_lines(name.word(1, ' '));
}

}  // namespace

int weekday_to_iso(int weekday) { return weekday < 2 ? weekday + 6 : weekday - 1; }

int clamp_week_of_month(int week) { return week >= 1 && week <= 5 ? week : 5; }

int handset_zone_index(int gmt_offset) {
    for (auto& p : handset_offsets)
        if (p[0] == gmt_offset) return p[1];
    return 15;
}

str get_time_zone_parameter(const str& zone, const str& name, const str& phone_address) {
    time_zone_rule z;
    if (!copy_time_zone(zone, z)) return str();
    str lower = name.to_lower();

    if (lower == "ntp-adr") return ntp_address(phone_address);
    if (lower == "gmt-offset") return decimal(z.gmt_offset);
    if (lower == "gmt-hourminute") return str::format("%d:%s", hours_of(z.gmt_offset), two(minutes_of(z.gmt_offset)));
    if (lower == "gmt-string") {
        // The sign comes from the offset itself: half an hour west has 0
        // whole hours and is still west.
        int h = hours_of(z.gmt_offset), m = minutes_of(z.gmt_offset);
        return str::format("GMT%s%s:%s", str(z.gmt_offset < 0 ? "-" : "+"), two(h < 0 ? -h : h), two(m < 0 ? -m : m));
    }
    if (lower == "dst-fixed") return str(is_fixed_date(z.start) ? "1" : "0");
    if (lower == "dst-offset") return decimal(z.dst_offset);
    if (lower == "dst-vako") return vako(z);
    if (lower == "dst-spa") return spa(z);
    bool known = false;
    if (lower.left(10) == "dst-start-") {
        str v = edge_value(z.start, lower.substr(10), known);
        if (known) return v;
    } else if (lower.left(9) == "dst-stop-") {
        str v = edge_value(z.stop, lower.substr(9), known);
        if (known) return v;
    }

    str first = lower.word(0, ' ');
    if (first == "dst-enable") {
        if (z.dst_offset == 0) return str("0");
        str value = lower.word(1, ' ');
        return value.empty() ? str("1") : value;
    }
    if (first == "gmt-hour")
        return str::from(std::to_string((int64_t)lower.word(1, ' ').to_int() + hours_of(z.gmt_offset)));
    if (first == "gmt-hour-q5") return decimal(handset_zone_index(z.gmt_offset));
    if (first == "enum") return enum_value(zone, name);

    auto extra = z.extras.find(lower.to_string());
    return extra == z.extras.end() ? str() : str::from(extra->second);
}
