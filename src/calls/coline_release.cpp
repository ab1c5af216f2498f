/*
 * Clears the line's leg column before notifying the account's watchers, so that a watcher reading
 * the row finds the line free.
 */
#include "calls/coline_release.h"

#include "calls/call_listeners.h"
#include "config/table.h"

void coline_release_leg(int leg) {
    if (leg <= 0) return;
    int line = colines.find(str("leg"), str::format("%d", leg));
    if (!line) return;
    int account = users.find2(str("id"), str::format("%d", line), str("type"), str("colines"));
    colines.set(line, str("leg"), str(), false, true);
    account_calls_changed.notify(account);
}
