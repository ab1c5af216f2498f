// Stand-in for the mailbox keypad dialogue until it is built: each key is logged and written down in messaging_requests.
#include "core/log.h"
#include "messaging/account_events.h"
#include "messaging/mailbox.h"

void mailbox::on_dtmf(const str& key) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("mailbox key for call object %d not handled yet", cobj_), str::null);
    note_messaging_request(str::format("mailbox_key %d %s", cobj_, key));
}
