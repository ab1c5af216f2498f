// Stand-in for routing until destinations are built: every call ends with 404 "Not Found".
#include "calls/destination_routing.h"

#include "calls/dialog_event_hooks.h"
#include "core/log.h"
#include "sip/constants.h"
#include "sip/uri.h"

void cobj_route_to_destination(int caller, int cobj, const sip_uri& destination, const str& dialled) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("Call object %d to %s: no routing yet", cobj, destination.print()),
                  str::null);
    cobj_terminate(cobj, 404, c_not_found);
}
