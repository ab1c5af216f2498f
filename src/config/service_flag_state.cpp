// Service flag state and the weekly schedules: what every feature reads of
// a flag, and the schedule test the extensions' office hours use too. The
// quarter-minute job that follows the clock flags' edges and the call to a
// flag are voice's (voice/service_flags.h).
#include "config/service_flag_state.h"

#include "config/identity.h"
#include "config/table.h"
#include "config/time_zones.h"
#include "core/log.h"
#include "core/time.h"

namespace {

const char* const weekday_columns[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

}  // namespace

schedule_clock read_schedule_clock(const str& local) {
    schedule_clock c;
    c.month = local.word(1, ' ').to_int();
    c.day = local.word(2, ' ').to_int();
    str clock = local.word(3, ' ');
    c.minute = (int64_t)clock.word(0, ':').to_int() * 60 + clock.word(1, ':').to_int();
    c.weekday = local.word(4, ' ').to_int();
    return c;
}

namespace {

// The lists are scanned byte by byte, once, without making words: the
// quarter-minute job reads them for every clock flag.
bool is_list_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Digits from p on (none: 0), capped far above any clock value so that no
// length of digits can overflow.
int64_t read_number(const str& text, int& p, int end) {
    int64_t v = 0;
    for (; p < end && text.at(p) >= '0' && text.at(p) <= '9'; p++)
        if (v < 100000000000LL) v = v * 10 + (text.at(p) - '0');
    return v;
}

// Minutes after midnight of "H", "H:M" or "H:M:S" in [p, end) with an
// optional "P" or "PM" suffix (12 added to hours other than 12); missing or
// unreadable parts are 0.
int64_t range_minutes(const str& text, int p, int end) {
    int64_t hours = read_number(text, p, end), minutes = 0;
    if (p < end && text.at(p) == ':') {
        p++;
        minutes = read_number(text, p, end);
    }
    int n = end;
    bool pm = (n >= 1 && text.at(n - 1) == 'P') || (n >= 2 && text.at(n - 2) == 'P' && text.at(n - 1) == 'M');
    if (pm && hours != 12) hours += 12;
    return hours * 60 + minutes;
}

bool holiday_listed(const schedule_clock& c, const str& holidays) {
    int n = holidays.length();
    for (int p = 0; p < n;) {
        if (is_list_blank(holidays.at(p))) {
            p++;
            continue;
        }
        int64_t month = read_number(holidays, p, n), day = 0;
        if (p < n && holidays.at(p) == '/') {
            p++;
            day = read_number(holidays, p, n);
        }
        if (month == c.month && day == c.day && month != 0) return true;
        while (p < n && !is_list_blank(holidays.at(p))) p++;
    }
    return false;
}

bool outside_ranges(int64_t minute, const str& ranges) {
    int n = ranges.length();
    for (int p = 0; p < n;) {
        if (is_list_blank(ranges.at(p))) {
            p++;
            continue;
        }
        int word_end = p;
        while (word_end < n && !is_list_blank(ranges.at(word_end))) word_end++;
        // "start-end": both parts must be there.
        int dash = p;
        while (dash < word_end && ranges.at(dash) != '-') dash++;
        if (dash > p && dash + 1 < word_end &&
            range_minutes(ranges, p, dash) <= minute && minute < range_minutes(ranges, dash + 1, word_end))
            return false;
        p = word_end;
    }
    return true;
}

}  // namespace

bool srvflag_row_outside_schedule(const schedule_clock& c, int row) {
    static const str c_holiday("holiday");
    static const str columns[7] = {str("sun"), str("mon"), str("tue"), str("wed"), str("thu"), str("fri"), str("sat")};
    if (holiday_listed(c, srvflags.get(row, c_holiday))) return true;
    if (c.weekday < 1 || c.weekday > 7) return true;
    return outside_ranges(c.minute, srvflags.get(row, columns[c.weekday - 1]));
}

namespace {

str local_text_now(const str& zone, uint32_t now) { return format_local_timestamp(now, zone); }

}  // namespace

bool is_clock_mode(const str& mode) { return mode == "clock"; }

str weekday_column(int weekday) {
    if (weekday < 1 || weekday > 7) return str();
    return str(weekday_columns[weekday - 1]);
}

bool is_listed_holiday(const str& local, const str& holidays) {
    return holiday_listed(read_schedule_clock(local), holidays);
}

bool outside_time_ranges(const str& local, const str& ranges) {
    return outside_ranges(read_schedule_clock(local).minute, ranges);
}

bool outside_schedule(const str& local, const str& holidays, const str& sun, const str& mon, const str& tue,
                      const str& wed, const str& thu, const str& fri, const str& sat) {
    schedule_clock c = read_schedule_clock(local);
    if (holiday_listed(c, holidays)) return true;
    const str* days[7] = {&sun, &mon, &tue, &wed, &thu, &fri, &sat};
    if (c.weekday < 1 || c.weekday > 7) return true;
    return outside_ranges(c.minute, *days[c.weekday - 1]);
}

bool srvflag_outside_schedule(const str& local, int row) {
    return srvflag_row_outside_schedule(read_schedule_clock(local), row);
}

str srvflag_state(int account) {
    if (users.get(account, str("type")) != "srvflags") {
        if (log_enabled(LOG_APP, 3))
            write_log(LOG_APP, 3, str::format("Account %s is not a service flag", get_user_address(account)),
                      str::null);
        return str("false");
    }
    int row = users.get(account, str("id")).to_int();
    if (!is_clock_mode(srvflags.get(row, str("mode")))) return srvflags.get(row, str("state"));
    uint32_t now = (uint32_t)timestamp::now().to_seconds();
    str local = local_text_now(get_domain_time_zone(get_user_domain(account)), now);
    return str(srvflag_outside_schedule(local, row) ? "true" : "false");
}

