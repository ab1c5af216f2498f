// Stand-in until the legs keep their dialog state: no leg counts as connected,
// and ending a leg is only logged. The leg code replaces this file.
#include "core/log.h"
#include "media/leg_timeout.h"

bool call_port_connected(int index) { return false; }

void call_port_on_request_timeout(int index) {
    if (log_enabled(LOG_SIP, 5))
        write_log(LOG_SIP, 5, str::format("Leg %d: request timeout, leg not ended yet", index), str::null);
}

void call_port_disconnect(int index, const str& reason) {
    if (log_enabled(LOG_SIP, 5))
        write_log(LOG_SIP, 5, str::format("Leg %d: disconnect (%s), leg not ended yet", index, reason), str::null);
}
