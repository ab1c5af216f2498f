// Service flags: state, schedules, the quarter-minute job and the call to a
// flag that toggles it.
#include "voice/service_flags.h"

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/pattern.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/time.h"
#include "link/dialog_state_command.h"
#include "messaging/account_events.h"
#include "config/time_zones.h"
#include "sip/constants.h"
#include "sipserver/access_list.h"
#include "voice/frame_hooks.h"
#include "voice/service_handlers.h"

namespace {

const char* const weekday_columns[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// The parts of a local time text the schedule needs, read once.
struct clock_point {
    int64_t month = 0, day = 0, weekday = 0, minute = 0;  // minute of the day
};

clock_point read_local(const str& local) {
    clock_point c;
    c.month = local.word(1, ' ').to_int();
    c.day = local.word(2, ' ').to_int();
    str clock = local.word(3, ' ');
    c.minute = (int64_t)clock.word(0, ':').to_int() * 60 + clock.word(1, ':').to_int();
    c.weekday = local.word(4, ' ').to_int();
    return c;
}

// The lists are scanned byte by byte, once, without making words: the
// quarter-minute job reads them for every clock flag.
bool is_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

bool holiday_listed(const clock_point& c, const str& holidays) {
    int n = holidays.length();
    for (int p = 0; p < n;) {
        if (is_blank(holidays.at(p))) {
            p++;
            continue;
        }
        int64_t month = read_number(holidays, p, n), day = 0;
        if (p < n && holidays.at(p) == '/') {
            p++;
            day = read_number(holidays, p, n);
        }
        if (month == c.month && day == c.day && month != 0) return true;
        while (p < n && !is_blank(holidays.at(p))) p++;
    }
    return false;
}

bool outside_ranges(int64_t minute, const str& ranges) {
    int n = ranges.length();
    for (int p = 0; p < n;) {
        if (is_blank(ranges.at(p))) {
            p++;
            continue;
        }
        int word_end = p;
        while (word_end < n && !is_blank(ranges.at(word_end))) word_end++;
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

bool row_outside_schedule(const clock_point& c, int row) {
    static const str c_holiday("holiday");
    static const str columns[7] = {str("sun"), str("mon"), str("tue"), str("wed"), str("thu"), str("fri"), str("sat")};
    if (holiday_listed(c, srvflags.get(row, c_holiday))) return true;
    if (c.weekday < 1 || c.weekday > 7) return true;
    return outside_ranges(c.minute, srvflags.get(row, columns[c.weekday - 1]));
}

// The milliseconds of a timestamp text ("seconds.milliseconds", the
// milliseconds unpadded), read in place: the job reads one per access-list
// row.
uint64_t stamp_ms(const str& text) {
    int p = 0, n = text.length();
    uint64_t seconds = 0, ms = 0;
    for (; p < n && text.at(p) >= '0' && text.at(p) <= '9'; p++)
        if (seconds < 100000000000ULL) seconds = seconds * 10 + (text.at(p) - '0');
    if (p < n && text.at(p) == '.')
        for (p++; p < n && text.at(p) >= '0' && text.at(p) <= '9'; p++)
            if (ms < 100000000000ULL) ms = ms * 10 + (text.at(p) - '0');
    return seconds * 1000 + ms;
}

str local_text_now(const str& zone, uint32_t now) { return format_local_timestamp(now, zone); }

bool is_clock(const str& mode) { return mode == "clock"; }

}  // namespace

str weekday_column(int weekday) {
    if (weekday < 1 || weekday > 7) return str();
    return str(weekday_columns[weekday - 1]);
}

bool is_listed_holiday(const str& local, const str& holidays) { return holiday_listed(read_local(local), holidays); }

bool outside_time_ranges(const str& local, const str& ranges) { return outside_ranges(read_local(local).minute, ranges); }

bool outside_schedule(const str& local, const str& holidays, const str& sun, const str& mon, const str& tue,
                      const str& wed, const str& thu, const str& fri, const str& sat) {
    clock_point c = read_local(local);
    if (holiday_listed(c, holidays)) return true;
    const str* days[7] = {&sun, &mon, &tue, &wed, &thu, &fri, &sat};
    if (c.weekday < 1 || c.weekday > 7) return true;
    return outside_ranges(c.minute, *days[c.weekday - 1]);
}

bool srvflag_outside_schedule(const str& local, int row) { return row_outside_schedule(read_local(local), row); }

str srvflag_state(int account) {
    if (users.get(account, str("type")) != "srvflags") {
        if (log_enabled(LOG_APP, 3))
            write_log(LOG_APP, 3, str::format("Account %s is not a service flag", get_user_address(account)),
                      str::null);
        return str("false");
    }
    int row = users.get(account, str("id")).to_int();
    if (!is_clock(srvflags.get(row, str("mode")))) return srvflags.get(row, str("state"));
    uint32_t now = (uint32_t)timestamp::now().to_seconds();
    str local = local_text_now(get_domain_time_zone(get_user_domain(account)), now);
    return str(srvflag_outside_schedule(local, row) ? "true" : "false");
}

int srvflag_periodic_check() {
    timestamp now = timestamp::now();
    uint32_t seconds = (uint32_t)now.to_seconds();
    // Most flags share a handful of domains: each domain's local time is
    // made and read once per run.
    std::vector<std::pair<int, clock_point>> by_domain;
    const str c_mode("mode"), c_last("last"), c_state("state"), c_id("id"), c_type("type"), c_srvflags("srvflags"),
        c_domain("domain");
    // Walked by the flag accounts (the type is indexed), each flag row once,
    // through its first account: the same rows and accounts as a walk of
    // the srvflags rows looking up each one's account, without a look-up.
    int last_row = srvflags.last_row_id();
    std::vector<char> seen(last_row > 0 ? last_row + 1 : 1, 0);
    for (int account : users.select(c_type, c_srvflags, INT_MAX, 0, false)) {
        int row = users.get(account, c_id).to_int();
        if (row <= 0 || row > last_row || seen[row]) continue;
        seen[row] = 1;
        if (!is_clock(srvflags.get(row, c_mode))) continue;
        int domain = users.get(account, c_domain).to_int();
        const clock_point* local = nullptr;
        for (auto& d : by_domain)
            if (d.first == domain) local = &d.second;
        if (!local) {
            by_domain.emplace_back(domain, read_local(local_text_now(get_domain_time_zone(domain), seconds)));
            local = &by_domain.back().second;
        }
        str value(row_outside_schedule(*local, row) ? "true" : "false");
        if (value == srvflags.get(row, c_last)) continue;
        srvflags.set(row, c_last, value, true, true);
        if (value == srvflags.get(row, c_state)) continue;
        srvflags.set(row, c_state, value, true, true);
        notify_account_watchers(account, 0);
    }

    // Aged rows of the IP access list. A limit that is not a number ages
    // nothing (read as 0 it would empty the black list at once); said once
    // per change of the setting.
    str limit_text = get_setting(s_blacklist_expires);
    static std::string reported;
    if (!limit_text.is_integer()) {
        if (reported != limit_text.view()) {
            reported = limit_text.to_string();
            if (log_enabled(LOG_GENERAL, 3))
                write_log(LOG_GENERAL, 3,
                          str::format("Setting blacklist_expires is not a number (%s): no access-list entry expires",
                                      limit_text),
                          str::null);
        }
    } else {
        reported.clear();
        int64_t limit_ms = (int64_t)limit_text.to_int() * 1000;
        const str c_expires("expires"), c_adr("adr"), c_mask("mask");
        for (int row = accesslist.first_row_id(); row > 0;) {
            int next = accesslist.next_row_id(row);
            str made = accesslist.get(row, c_expires);
            if (!made.empty() && (int64_t)(now.ms() - stamp_ms(made)) > limit_ms) {
                remove_from_bw_list(parse_ip_address(accesslist.get(row, c_adr)), accesslist.get(row, c_mask).to_int());
                accesslist.delete_row(row);
            }
            row = next;
        }
    }
    return 15 - (int)(seconds % 15);
}

// --- the call to a flag ---------------------------------------------------------

bool srvflag::caller_allowed() {
    str allowed = srvflags.get(record_, str("allow_ext"));
    int ext = legs.get(leg_, str("ext")).to_int();
    if (allowed.trim(' ').empty() || ext == 0) return false;
    str name = get_user_name(ext);
    for (int i = 0;; i++) {
        str pattern = allowed.word(i, ' ');
        if (pattern.empty()) {
            if (allowed.rest_from_word(i, ' ').trim(' ').empty()) return false;
            continue;
        }
        if (match_number_pattern(name, pattern)) return true;
    }
}

str srvflag::state_prompt() {
    if (is_clock(srvflags.get(record_, str("mode")))) return str("$a/code_unavailable.wav");
    if (ivr_state_ == "invalid") return str("$a/ex_permission.wav");
    bool on = ivr_state_ == "on";
    str sound = srvflags.get(record_, str("sound"));
    if (sound == "night") return str(on ? "$a/bi_night_on.wav" : "$a/bi_night_off.wav");
    if (sound == "service") return str(on ? "$a/bi_active.wav" : "$a/bi_inactive.wav");
    return str(on ? "$m/bi_gong1.wav" : "$m/bi_gong2.wav");
}

void srvflag::play_next() {
    str list = files_.trim(' ');
    if (list.empty()) return;
    str first = list.word(0, ' ');
    files_ = list.rest_from_word(1, ' ');
    srv_set_dialog_state(leg_, call_id_, first, false, true, false, str(), true, 200, c_ok, str(), false);
}

void srvflag::start() {
    cobj_drop_other_legs(cobj_, leg_);
    cobj_set_state(cobj_, c_connected);
    bool allowed = caller_allowed();
    if (allowed && !is_clock(srvflags.get(record_, str("mode")))) {
        bool was_on = srvflags.get(record_, str("state")) == "true";
        srvflags.set(record_, str("state"), str(was_on ? "false" : "true"), true, true);
        ivr_state_ = str(was_on ? "off" : "on");
    } else if (!allowed) {
        ivr_state_ = str("invalid");
    }
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("Service flag call object %d to %s: %s", cobj_, get_user_address(account_),
                              ivr_state_.empty() ? str("unchanged") : ivr_state_),
                  str::null);
    cobj_set_segment(cobj_, str("dt"));
    files_ = state_prompt();
    play_next();
}

void srvflag::hangup_busy() { cobj_terminate(cobj_, 486, c_busy); }

void srvflag::on_new_call() { start(); }
void srvflag::on_dtmf(const str&) {}
void srvflag::on_eof() { hangup_busy(); }
