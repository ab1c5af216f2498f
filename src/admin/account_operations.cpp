#include "admin/account_operations.h"

#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "messaging/event_delivery.h"

void reboot_account_phones(int alias) {
    int account = alias > 0 ? user_alias.get(alias, str("user")).to_int() : 0;
    if (account == 0 || !(users.get(account, str("type")) == "extensions")) return;
    if (log_enabled(LOG_GENERAL, 1))
        write_log(LOG_GENERAL, 1,
                  str::format("Reboot accounts initiated from the web interface on user id %d", account), str::null);
    send_user_notify(account, 0, str("check-sync"), str(), str());
}
