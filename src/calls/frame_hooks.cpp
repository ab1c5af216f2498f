#include "calls/frame_hooks.h"

#include "config/table.h"
#include "messaging/account_events.h"

void coline_release_leg(int leg) {
    if (leg <= 0) return;
    int line = colines.find(str("leg"), str::format("%d", leg));
    if (!line) return;
    int account = users.find2(str("id"), str::format("%d", line), str("type"), str("colines"));
    colines.set(line, str("leg"), str(), false, true);
    notify_account_watchers(account, 0);
}
