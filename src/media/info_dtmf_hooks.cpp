// Stand-in until the in-dialog requests are built: a digit for INFO is only logged.
#include "core/log.h"
#include "media/call_port.h"

void call_port::send_info_dtmf(int code) {
    if (log_enabled(LOG_SIP, 8))
        write_log(LOG_SIP, 8, str::format("Leg %d: INFO DTMF %d not sent yet", index, code), str::null);
}
