#include "calls/leg_state.h"

#include "calls/call_listeners.h"
#include "config/call_columns.h"
#include "config/identity.h"
#include "config/settings.h"
#include "config/table.h"
#include "sip/constants.h"

namespace {

// The watchers of the CO-line account whose line holds the leg follow it
// (their line lamps).
void notify_coline_of_leg(int leg) {
    int line = colines.find(str("leg"), str(leg, 0));
    if (line <= 0) return;
    int account = users.find2(str("id"), str(line, 0), str("type"), str("colines"));
    if (account > 0) account_calls_changed.notify(account);
}

// The order matters to the clients: the account's own watchers first, then
// CSTA, the web clients, TAPI, and last the CO-line lamps.
void leg_publish_state(int leg) {
    int account = legs.cell(leg, call_column::ext).to_int();
    if (account > 0) {
        account_calls_changed.notify(account);
        leg_state_reported.notify(leg, legs.get(leg, call_column::from), str(), c_reason_normal);
        if (!setting_is_true(s_web_console_disabled))
            web_call_state_changed.notify(account, get_user_domain(account), legs.cell(leg, call_column::ref).to_int(),
                                          leg, legs.get(leg, call_column::inbound) == "true");
    }
    str tapi = legs.get(leg, call_column::tapi);
    if (!tapi.empty()) tapi_leg_state_changed.notify(leg, tapi);
    notify_coline_of_leg(leg);
}

}  // namespace

void leg_set_state(int row, const str& state) {
    if (row <= 0) return;
    str old = legs.get(row, call_column::state);
    if (old == state || old == c_terminated) return;
    // A missing row reads as an empty state: only then is it asked for.
    if (old.empty() && !legs.has_row(row)) return;
    legs.set(row, call_column::state, state, true, false);
    leg_publish_state(row);
}
