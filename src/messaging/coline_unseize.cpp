#include "messaging/coline_unseize.h"

#include <string_view>

#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "messaging/account_events.h"

namespace {

int64_t (*clock_now)() = nullptr;

int64_t now_ns() { return clock_now ? clock_now() : get_monotonic_time(); }

// 16 hex digits, least significant byte first, as timestamp::to_hex writes
// them; anything else reads as 0.
int64_t read_stamp(const str& ts) {
    std::string_view v = ts.view();
    if (v.size() != 16) return 0;
    uint64_t value = 0;
    for (int byte = 7; byte >= 0; byte--) {
        int hi = hex_digit_value((unsigned char)v[2 * byte]);
        int lo = hex_digit_value((unsigned char)v[2 * byte + 1]);
        if (hi < 0 || lo < 0) return 0;
        value = (value << 8) | (uint64_t)(hi * 16 + lo);
    }
    return (int64_t)value;
}

// The colines row of a CO-line account found by name; 0 for any other
// account, so a key naming an extension never writes into the line table.
int named_line(int domain, const str& name, int& account) {
    account = find_user(domain, name, false);
    if (account == 0 || users.get(account, str("type")) != "colines") return 0;
    int line = users.get(account, str("id")).to_int();
    return colines.has_row(line) ? line : 0;
}

}  // namespace

void set_coline_clock(int64_t (*now)()) { clock_now = now; }

void coline_seize(int domain, int registration, const str& name) {
    int account = 0;
    int line = named_line(domain, name, account);
    if (line == 0) {
        if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str::format("Seize line: Cannot find line %s", name), str::null);
        return;
    }
    colines.set(line, str("user"), registrations.get(registration, str("fuser")), false, false);
    colines.set(line, str("ts"), timestamp((uint64_t)get_monotonic_time()).to_hex(), false, false);
    notify_account_watchers(account, 0);
}

void coline_unseize_by_name(int domain, const str& name) {
    int account = 0;
    int line = named_line(domain, name, account);
    if (line != 0) coline_unseize(line);
}

bool coline_check_seize_timeout(int line) {
    // A line nobody seized has nothing to release (and its watchers
    // nothing to hear).
    if (colines.get(line, str("user")).empty()) return false;
    int64_t seized = read_stamp(colines.get(line, str("ts")));
    int64_t now = now_ns();
    int64_t limit = get_setting(s_seize_timeout).to_int();
    // The table outlives the host's uptime, the monotonic clock does not: a
    // stamp from before a restart lies in the future and would keep the
    // line seized until the new uptime passed it.
    bool expired = seized > now || rtimestamp(now - seized).to_seconds() > limit;
    if (!expired) return false;
    coline_unseize(line);
    return true;
}

void colines_check_seizures() {
    for (int line : colines.select_not_equal(str("user"), str())) coline_check_seize_timeout(line);
}
