// Stand-in for the voicemail handler until voicemail is built: a call to a mailbox is logged and ends with 480.
#include "calls/call_events.h"
#include "config/table.h"
#include "core/log.h"
#include "messaging/mailbox.h"
#include "sip/constants.h"

mailbox::mailbox(int cobj, int leg) : cobj_(cobj) {}

void mailbox::start(bool flag) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("mailbox handler for call object %d not available yet (mailbox %s)", cobj_,
                              cobjs.get(cobj_, str("iu"))),
                  str::null);
    cobj_terminate(cobj_, 480, c_temporarily_unavailable);
}
