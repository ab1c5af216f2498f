/*
 * Moves a call object to another type and service account, writing both cells before any watcher
 * runs.
 */
#include "calls/call_ivr.h"

#include "calls/call_listeners.h"
#include "config/table.h"

void cobj_set_ivr(int cobj, int account, const str& type) {
    if (!cobjs.has_row(cobj)) return;
    // Read before the next line overwrites it.
    int previous = cobjs.get(cobj, str("iu")).to_int();
    cobjs.set(cobj, str("iu"), account ? str::format("%d", account) : str(), false, true);
    cobjs.set(cobj, str("type"), type, true, true);
    if (previous == account) return;
    if (previous) account_calls_changed.notify(previous);
    if (account) account_calls_changed.notify(account);
}
