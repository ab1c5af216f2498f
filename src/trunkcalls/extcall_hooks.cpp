// Stand-in for the trunk-access handler until its dialogue is built: a number is dialled out at once, failed trunk calls go on to the next trunk.
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/constants.h"
#include "trunkcalls/extcall.h"
#include "trunkcalls/trunk_calls.h"
#include "trunkcalls/dial_plans.h"

namespace {

// Dials for the account in cobjs.iu on behalf of the caller's leg.
int dial_out(int cobj, const str& number, int start) {
    int leg = 0;
    return cobj_dial_number(leg, cobj, cobj_primary_leg(cobj), cobjs.get(cobj, str("iu")).to_int(), number, str(),
                            start);
}

}  // namespace

extcall::extcall(int cobj, int leg) : cobj_(cobj) {}

void extcall::start(const str& number) {
    if (number.empty()) {
        // The calling-card dialogue asks for the number; it is not built yet.
        if (log_enabled(LOG_APP, 5))
            write_log(LOG_APP, 5,
                      str::format("extcall handler for call object %d: no calling-card dialogue yet (account %s)",
                                  cobj_, cobjs.get(cobj_, str("iu"))),
                      str::null);
        cobj_terminate(cobj_, 480, c_temporarily_unavailable);
        return;
    }
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("extcall handler for call object %d dials out (account %s, number %s)", cobj_,
                              cobjs.get(cobj_, str("iu")), number),
                  str::null);
    int result = dial_out(cobj_, number, dialplan_first_preference);
    if (result != 0 && result != 5) cobj_terminate(cobj_, 404, c_not_found);
}

bool extcall::on_answer() { return true; }

void extcall::on_failure(int code, const str& reason, const str& call_id) {
    int failed = call_id.empty() ? 0 : legs.find(str("id"), call_id);
    if (failed == 0) return;
    int trunk = legs.get(failed, str("trunk")).to_int();
    if (trunk != 0 && trunk_failover_allowed(trunk, code, legs.get(failed, str("number"))) &&
        dial_out(cobj_, legs.get(failed, str("number")), legs.get(failed, str("prio")).to_int()) == 0)
        return;
    cobj_terminate(cobj_, code, reason);
}

// Either side hanging up ends the call: the dialogue that lets the caller
// dial again after the far end hung up is not built yet.
void extcall::on_hangup(bool) { cobj_terminate(cobj_, 486, c_busy); }
