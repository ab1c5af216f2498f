// The CSTA events of a leg state change (the TAPI call states are in tapi_lines.cpp).
#include "cti/leg_state_reports.h"

#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "cti/csta_events.h"
#include "cti/csta_monitors.h"
#include "cti/device_events.h"

// Works in two stages: find the account's monitor, then map the state to events. A leg without an
// account, or an account without a monitor, ends it early.
void csta_report_leg_state(int leg, const str&, const str& given_state, const str& reason) {
    int account = legs.get(leg, str("ext")).to_int();
    if (account == 0) return;
    str device = get_user_address(account);
    int id = csta_find_monitor(device);
    if (id == 0) return;
    str call_id = legs.get(leg, str("id"));
    // A caller's state wins over the column, so an ending leg can be reported as terminated
    // whatever its row says.
    str state = given_state.empty() ? legs.get(leg, str("state")) : given_state;
    bool inbound = legs.get(leg, str("inbound")) == "true";
    str calling = csta_party_display(legs.get(leg, str("from")));
    str called = csta_party_display(legs.get(leg, str("to")));
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("CSTA: leg=%d, device=%s, inbound=%s, Calling=%s, Called=%s, State=%s, call id = %s",
                              leg, device, inbound ? "true" : "false", calling, called, state, call_id),
                  str::null);
    if (state == "alerting") {
        csta_send_alerting(id, device, calling, called, call_id, reason);
    } else if (state == "ringback") {
        // One ringback state stands for three steps of an outgoing call, so three events go out,
        // in call order: initiated, originated, delivered.
        csta_send_service_initiated(id, device, calling, called, call_id);
        csta_send_originated(id, device, calling, called, call_id);
        csta_send_delivered(id, device, calling, called, call_id, reason, false);
    } else if (state == "connected") {
        csta_send_established(id, device, calling, called, call_id, reason, inbound);
    } else if ((state == "terminated" || state == "idle") && reason == "redirected") {
        // This test must precede the plain terminated one, which would also match and report a
        // deflected leg as cleared.
        csta_send_diverted(id, device, legs.get(leg, str("redirect")), call_id, reason);
    } else if (state == "terminated" || state == "idle") {
        csta_send_connection_cleared(id, device, calling, called, call_id, reason, inbound);
    } else if (state == "onhold" || state == "holding") {
        // A state that matches no branch, such as an empty one, sends nothing.
        csta_send_held(id, device, call_id);
    }
}
