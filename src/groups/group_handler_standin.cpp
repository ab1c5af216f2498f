/*
 * Gives handlers that are still to be built their behaviour: a new call is logged and ended with
 * 480, so it gets a final answer, other events are only logged, and hold music is granted to
 * connected hunt calls alone.
 */
#include "groups/group_handler_standin.h"

#include "calls/call_events.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/constants.h"

void group_standin_not_yet(const char* type, int cobj) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("%s handler for call object %d not available yet", type, cobj), str::null);
    cobj_terminate(cobj, 480, c_temporarily_unavailable);
}

void group_standin_event(const char* type, const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("%S %S for call object %d not handled yet", type, what, cobj), str::null);
}

bool group_standin_music(const char* type, int cobj) {
    return str(type) == "hunt" && cobjs.get(cobj, str("is")) == "connected";
}
