#include "messaging/coline_unseize.h"

#include "config/table.h"
#include "messaging/account_events.h"

void coline_unseize(int line) {
    if (!colines.has_row(line)) return;
    colines.set(line, str("user"), str(), false, true);
    colines.set(line, str("ts"), str(), false, true);
    int account = users.find2(str("id"), str::format("%d", line), str("type"), str("colines"));
    if (account) notify_account_watchers(account, 0);
}
