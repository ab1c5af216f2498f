// Service flags: the quarter-minute job and the call to a flag that toggles
// it (the state and the schedules are config/service_flag_state.cpp).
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
#include "voice/scheduled_jobs.h"
#include "voice/service_handlers.h"

namespace {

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

}  // namespace

int srvflag_periodic_check() {
    timestamp now = timestamp::now();
    uint32_t seconds = (uint32_t)now.to_seconds();
    // Most flags share a handful of domains: each domain's local time is
    // made and read once per run.
    std::vector<std::pair<int, schedule_clock>> by_domain;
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
        if (!is_clock_mode(srvflags.get(row, c_mode))) continue;
        int domain = users.get(account, c_domain).to_int();
        const schedule_clock* local = nullptr;
        for (auto& d : by_domain)
            if (d.first == domain) local = &d.second;
        if (!local) {
            by_domain.emplace_back(domain, read_schedule_clock(local_text_now(get_domain_time_zone(domain), seconds)));
            local = &by_domain.back().second;
        }
        str value(srvflag_row_outside_schedule(*local, row) ? "true" : "false");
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
    if (is_clock_mode(srvflags.get(record_, str("mode")))) return str("$a/code_unavailable.wav");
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
    if (allowed && !is_clock_mode(srvflags.get(record_, str("mode")))) {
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
