// Stand-in until the leg dialog sends its requests: the T.38 re-INVITE is only logged.
#include "media/t38_dialog_hooks.h"

#include "core/log.h"
#include "media/call_port.h"

void send_t38_reinvite(call_port& leg) {
    if (log_enabled(LOG_SIP, 5)) write_log(LOG_SIP, 5, str::format("T.38 re-INVITE on %s", leg.call_id), str::null);
}
