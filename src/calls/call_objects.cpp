#include "calls/call_objects.h"

#include <vector>

#include "config/call_columns.h"
#include "calls/call_listeners.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "sipserver/usage_stats.h"
#include "sip/constants.h"

int leg_create(bool inbound, const str& link_id, const str& sip_id, const str& from, const str& to, int cobj,
               bool secure) {
    timestamp now = timestamp::now();
    int row = legs.create_row(false);
    legs.set_cells(row, {{call_column::id, link_id},
                         {call_column::cid, sip_id},
                         {call_column::ref, str(cobj, 0)},
                         {call_column::sec, secure ? str("true") : str()},
                         {call_column::inbound, inbound ? str("true") : str("false")},
                         {call_column::from, from},
                         {call_column::to, to}});
    legs.set(row, call_column::start, now.to_text(), true, false);
    update_named_usage(str(), now, cobjs.row_count(), legs.row_count());
    return row;
}

void cobj_set_state(int cobj, const str& state) {
    if (cobj <= 0 || !cobjs.has_row(cobj)) return;
    if (cobjs.get(cobj, call_column::state) != state) {
        cobjs.set(cobj, call_column::state, state, true, false);
        if (log_enabled(LOG_APP, 8))
            write_log(LOG_APP, 8, str::format("Call state for call object %d: %s", cobj, state), str::null);
        int service = cobjs.cell(cobj, call_column::iu).to_int();
        if (service > 0) account_calls_changed.notify(service);
    }
    if (cobjs.cell(cobj, call_column::ss).empty())
        cobjs.set(cobj, call_column::ss, timestamp::now().to_text(), true, false);
}

int cobj_primary_leg(int cobj) {
    if (cobj <= 0) return 0;
    return cobjs.cell(cobj, call_column::leg).to_int();
}

int cobj_other_leg(int cobj, int leg) {
    if (cobj <= 0) return 0;
    if (leg == 0) leg = cobj_primary_leg(cobj);
    // A forked call keeps the rows of the forks that lost until their own
    // hang-up arrives, which for a dead contact is only the transaction's
    // timeout; those rows are "terminated" from the moment another fork
    // answered. The other party is the lowest live leg other than leg; a
    // terminated leg only when no live one is left.
    int best = 0, best_live = 0;
    for (int32_t row : legs.select(call_column::ref, str(cobj, 0), 2147483647, 0, false)) {
        if (row == leg) continue;
        if (best == 0 || row < best) best = row;
        if (legs.get(row, call_column::state) != c_terminated && (best_live == 0 || row < best_live)) best_live = row;
    }
    return best_live ? best_live : best;
}

bool is_connected_state(const str& state) { return state == c_connected || state == c_holding || state == c_onhold; }

void cobj_update_cid(const str& old_cid, const str& new_id) {
    if (old_cid.empty() || new_id.empty()) return;
    int row = legs.find(call_column::cid, old_cid);
    if (row > 0) legs.set(row, call_column::id, new_id, true, false);
}
