// Stand-in for the IVR-node handler until it is built: a new call is logged and ends with 480.
#include "calls/call_events.h"
#include "core/log.h"
#include "sip/constants.h"
#include "voice/service_handlers.h"

namespace {

void not_yet(const char* type, int cobj) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("%s handler for call object %d not available yet", type, cobj), str::null);
    cobj_terminate(cobj, 480, c_temporarily_unavailable);
}

}  // namespace

ivrnode::ivrnode(int cobj, int leg) : cobj_(cobj) {}
void ivrnode::on_new_call(const str& text) { not_yet("ivrnode", cobj_); }
