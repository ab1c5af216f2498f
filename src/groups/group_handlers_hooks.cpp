// Stand-in for the hunt-group, conference, orbit, hoot and agent-group handlers until they are built: a new call is logged and ends with 480.
#include "calls/dialog_event_hooks.h"
#include "core/log.h"
#include "groups/group_handlers.h"
#include "sip/constants.h"

namespace {

void not_yet(const char* type, int cobj) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("%s handler for call object %d not available yet", type, cobj), str::null);
    cobj_terminate(cobj, 480, c_temporarily_unavailable);
}

}  // namespace

void hunt::on_new_call() { not_yet("hunt", cobj_); }
void conference::on_new_call() { not_yet("conference", cobj_); }
void orbit::on_new_call() { not_yet("orbit", cobj_); }
void hoot::on_new_call() { not_yet("hoot", cobj_); }
void acd::on_new_call() { not_yet("acd", cobj_); }
