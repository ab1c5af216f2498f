#include "voice/scheduled_calls.h"

#include <climits>

#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/number_format.h"
#include "config/table.h"
#include "config/translation.h"
#include "core/log.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "sip/uri.h"
#include "voice/scheduled_jobs.h"
#include "config/phone_number.h"
#include "voice/voice_listeners.h"

namespace {

int minute_of_day(const local_time& t) { return t.hour * 60 + t.minute; }

local_time local_at(uint64_t seconds, const str& zone) { return utc_to_local_time((uint32_t)seconds, zone); }

// The first whole minute at or after the zone's offset changes between the
// two times (the offset at low differs from the one at high).
uint64_t first_minute_after_change(uint64_t low, uint64_t high, const str& zone) {
    int before = local_at(low, zone).offset;
    while (high - low > 1) {
        uint64_t mid = low + (high - low) / 2;
        if (local_at(mid, zone).offset == before) low = mid;
        else high = mid;
    }
    return (high + 59) / 60 * 60;
}

}  // namespace

timestamp next_wakeup_time(const str& time_text, const str& zone) {
    timestamp now = timestamp::now();
    uint64_t base = now.to_seconds() / 60 * 60;
    uint64_t within = now.value - base * 1000;
    // 64 bits: the text comes from a form and may hold any number; a time
    // beyond the day wraps into it.
    int64_t h = time_text.word(0, ':').to_int();
    int64_t m = time_text.word(1, ':').to_int();
    int target = (int)((((h % 24) + 24) % 24 * 60 + ((m % 1440) + 1440) % 1440) % 1440);
    local_time here = local_at(base, zone);
    int d = target - minute_of_day(here);
    if (d < 0) d += 1440;
    uint64_t due = base + (uint64_t)d * 60;
    local_time there = local_at(due, zone);
    if (there.offset != here.offset) {
        // The clock moves by the change of offset between now and then: the
        // wanted time comes that much earlier or later.
        int64_t shifted = (int64_t)due - (int64_t)(there.offset - here.offset);
        if (shifted >= (int64_t)base && minute_of_day(local_at((uint64_t)shifted, zone)) == target)
            due = (uint64_t)shifted;
        else
            due = first_minute_after_change(base, due, zone);  // the change skips that time
    }
    return timestamp(due * 1000 + within);
}

void load_wakeup_calls() {
    scheduled_calls.clear();
    int count = 0;
    for (int account : users.select(str("type"), str("extensions"), INT_MAX, 0, false)) {
        str wakeup = extensions.get(users.get(account, str("id")).to_int(), str("wakeup"));
        if (wakeup.empty()) continue;
        schedule_call(next_wakeup_time(wakeup, get_user_time_zone(account)), account, str(c_purpose_wakeup), str(),
                      str());
        count++;
    }
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str::format("Scheduled %d wakeup calls", count), str::null);
}

namespace {

void start_wakeup_call(int account) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("Wakeup call for %s", get_user_address(account)), str::null);
    str language = get_user_web_language(account);
    int domain = get_user_domain(account);
    sip_uri uri;
    uri.set_scheme(str("sip"));
    uri.set_user(str(c_purpose_wakeup));
    uri.set_host(get_domain_name(domain));
    sip_address from(uri);
    from.set_display_name(translate(str(), str("wakeup"), language));
    str name = get_user_name(account);
    wakeup_call_due.notify(account, get_user_name_addr(account, str()), from.print_name_addr(), name, name, 60);
    set_extension_setting(account, str("wakeup"), str());
}

void start_callback_call(int account, const str& number, const str& extra) {
    int domain = get_user_domain(account);
    str n = normalize_phone_number(domain, number);
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("Callback call for %s to %s", get_user_address(account), n), str::null);
    sip_uri uri;
    uri.set_scheme(str("sip"));
    uri.set_user(n);
    uri.set_host(get_domain_name(domain));
    sip_address from(uri);
    from.set_display_name(n);
    scheduled_callback_due.notify(account, get_user_name_addr(account, str()), from.print_name_addr(), n, extra,
                                  str::format("%d", account), str(), 20);
}

}  // namespace

void run_scheduled_calls() {
    if (scheduled_calls.empty()) return;
    auto first = scheduled_calls.begin();
    if (first->first > timestamp::now()) return;
    scheduled_call c = first->second;
    scheduled_calls.erase(first);
    // An account deleted since its entry was made gets no call.
    if (!users.has_row(c.account)) {
        if (log_enabled(LOG_APP, 3))
            write_log(LOG_APP, 3, str::format("Scheduled %s call for deleted account %d dropped", c.purpose, c.account),
                      str::null);
        return;
    }
    if (c.purpose == c_purpose_wakeup) start_wakeup_call(c.account);
    else if (c.purpose == c_purpose_callback) start_callback_call(c.account, c.number, c.extra);
}

void reschedule_wakeup_call(int account, const str& old_time, const str& new_time) {
    if (!old_time.empty()) cancel_scheduled_call(account, str("wakeup"));
    if (!new_time.empty())
        schedule_call(next_wakeup_time(new_time, get_user_time_zone(account)), account, str("wakeup"), str(), str());
}
