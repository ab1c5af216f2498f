// Stand-in for the TAPI server until it is built: the action is only logged.
#include "cti/tapi_action_hooks.h"

#include "core/log.h"

void tapi_handle_action(int registration_row, const str& action) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("TAPI: action for registration %d not handled yet", registration_row),
                  action);
}
