#include "config/extension_delays.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"

int parse_delay_seconds(const str& text) {
    if (text.empty() || text.length() > 9) return -1;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return -1;
    return text.to_int();
}

bool mailbox_enabled(int account) { return get_extension_setting(account, str("mb_enable")) != "false"; }

namespace {

// The first level that holds a plain number; 20 when neither does.
int delay_of(int account, const char* column) {
    int seconds = parse_delay_seconds(get_extension_setting(account, str(column)));
    if (seconds < 0) seconds = parse_delay_seconds(domains.get(get_user_domain(account), str(column)));
    return seconds < 0 ? 20 : seconds;
}

}  // namespace

int extension_ring_timeout(int account) { return delay_of(account, "cfn_timeout"); }

int extension_mailbox_timeout(int account) {
    if (!mailbox_enabled(account)) return never_seconds;
    return delay_of(account, "mb_timeout");
}
