// Stand-in for the hang-up of legs and the end of call objects until they are built: the least of both.
#include "calls/call_events.h"
#include "calls/leg_termination.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/constants.h"

// A leg that this side did not end takes its call with it; the leg's row
// goes, and the call object with its last leg.
void cobj_on_dialog_hangup(const dialog_hangup_event& event) {
    int leg = event.call_id.empty() ? 0 : legs.find(str("id"), event.call_id);
    if (!leg) {
        if (log_enabled(LOG_SIP, 8))
            write_log(LOG_SIP, 8, str::format("Hangup: Call %s not found", event.call_id), str::null);
        return;
    }
    int cobj = legs.get(leg, str("ref")).to_int();
    if (legs.get(leg, str("state")) != c_terminated) cobj_terminate(cobj, 486, c_busy);
    leg_end(cobj, leg, event.reason, event.report);
}

void cobj_terminate(int cobj, int code, const str& reason) {
    if (cobj <= 0) return;
    std::vector<int32_t> rows = legs.select(str("ref"), str::format("%d", cobj), 2147483647, 0, false);
    if (rows.empty()) cobj_remove(cobj);
    for (int leg : rows) leg_terminate(cobj, leg, code, reason);
}
