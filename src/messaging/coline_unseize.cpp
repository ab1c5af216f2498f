#include "messaging/coline_unseize.h"

#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "messaging/account_events.h"

namespace {

// The colines row of a CO-line account found by name; 0 for any other
// account, so a key naming an extension never writes into the line table.
int named_line(int domain, const str& name, int& account) {
    account = find_user(domain, name, false);
    if (account == 0 || users.get(account, str("type")) != "colines") return 0;
    int line = users.get(account, str("id")).to_int();
    return colines.has_row(line) ? line : 0;
}

}  // namespace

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
