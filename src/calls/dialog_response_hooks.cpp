// Stand-in for the call progress on responses of destination legs until it is built: the event is logged.
#include "calls/call_events.h"
#include "core/log.h"

void cobj_on_dialog_response(const dialog_response_event& event) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("Calls: response %d for %s not handled yet", event.code, event.call_id),
                  str::null);
}
