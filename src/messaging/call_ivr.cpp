/*
 * Moves a call object to another service account and type, telling watchers only after both
 * columns are written, so that they read the new values.
 */
#include "messaging/call_ivr.h"

#include "config/table.h"
#include "messaging/account_events.h"

void cobj_set_ivr(int cobj, int account, const str& type) {
    if (!cobjs.has_row(cobj)) return;
    int previous = cobjs.get(cobj, str("iu")).to_int();
    cobjs.set(cobj, str("iu"), account ? str::format("%d", account) : str(), false, true);
    cobjs.set(cobj, str("type"), type, true, true);
    if (previous == account) return;
    if (previous) notify_account_watchers(previous, 0);
    if (account) notify_account_watchers(account, 0);
}
