/*
 * Ends legs and call objects in two stages. Ending a leg from this side sends a command to the
 * media side and marks the row terminated, but the row stays until the hangup event arrives. That
 * event runs the reaction of the call's type, unless the mark shows that the end was ordered here,
 * and leg_end then deletes the row and removes the call object once no leg refers to it. A call
 * object without legs has no such event to wait for and is removed directly.
 */
#include "calls/call_hangup.h"

#include "calls/call_listeners.h"
#include "config/call_columns.h"
#include "calls/expired_calls.h"
#include "calls/coline_release.h"
#include "calls/leg_state.h"
#include "calls/call_progress.h"
#include "calls/time_segments.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/dialog_cid_commands.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_topology_commands.h"
#include "sip/constants.h"

int32_t finished_calls_unconnected = 0;
int32_t finished_calls_connected = 0;

namespace {


// The row ids are copied out, so a loop over them is not disturbed when leg_terminate writes to
// the same table.
std::vector<int32_t> legs_of(int cobj) { return legs.select(call_column::ref, decimal(cobj), all_rows, 0, false); }

// The reaction of the call's type to one of its legs hanging up by itself;
// a type without its own reaction ends the whole call.
void type_on_hangup(int cobj, bool primary) {
    if (!call_type_hangup(cobj, cobjs.get(cobj, call_column::type), primary)) cobj_terminate(cobj, 486, c_busy);
}

}  // namespace

void leg_terminate(int cobj, int leg, int code, const str& reason) {
    // A leg already marked gets no second command, so a call object may be terminated again while
    // its hangup events are still due.
    if (!legs.has_row(leg) || legs.get(leg, call_column::state) == c_terminated) return;
    // A leg being rung may not have its link id yet (UpdateCID follows its
    // StartDialog); the media side also knows the dialog by the SIP Call-ID
    // it was started with, and takes this command after that start.
    str id = legs.get(leg, call_column::id);
    if (id.empty()) id = legs.get(leg, call_column::cid);
    srv_set_dialog_state(leg, id, str(), false, false, false, str(), false, code, reason, str(), false);
    if (legs.cell(leg, call_column::type).empty())
        legs.set(leg, call_column::type, cobjs.get(cobj, call_column::type), true, true);
    legs.set(leg, call_column::state, c_terminated, true, true);
}

void cobj_terminate(int cobj, int code, const str& reason) {
    if (cobj <= 0) return;
    std::vector<int32_t> rows = legs_of(cobj);
    if (rows.empty()) {
        cobj_remove(cobj);
        return;
    }
    for (int leg : rows) leg_terminate(cobj, leg, code, reason);
}

void cobj_drop_other_legs(int cobj, int keep) {
    srv_clear_dialog_timeout(legs.get(keep, call_column::id));
    for (int leg : legs_of(cobj))
        if (leg != keep) leg_terminate(cobj, leg, 486, c_busy);
}

void cobj_on_dialog_hangup(const dialog_hangup_event& event) {
    int leg = event.call_id.empty() ? 0 : legs.find(call_column::id, event.call_id);
    if (!leg) {
        if (log_enabled(LOG_SIP, 8))
            write_log(LOG_SIP, 8, str::format("Hangup: Call %s not found", event.call_id), str::null);
        return;
    }
    // A listening leg stops being fed by the leg it listened to.
    int listened = legs.cell(leg, call_column::listener).to_int();
    if (listened != 0 && legs.get(leg, call_column::tap) == c_listen && legs.has_row(listened))
        srv_set_listener(legs.get(listened, call_column::id), str(), event.call_id);
    int cobj = legs.cell(leg, call_column::ref).to_int();
    int primary = cobjs.cell(cobj, call_column::leg).to_int();
    // The calls that listened to this leg end with it.
    for (int listener : legs.select(call_column::listener, decimal(leg), all_rows, 0, false))
        cobj_terminate(legs.cell(listener, call_column::ref).to_int(), 486, c_busy);
    // A leg this side ended already has had its consequences.
    if (legs.get(leg, call_column::state) != c_terminated) type_on_hangup(cobj, leg == primary);
    // Example with two legs and a type without its own reaction: the primary hangs up, both legs
    // are marked terminated, and this deletes the primary's row while the call object stays for
    // the other. The second leg's event then skips the reaction, and its leg_end finds no leg left
    // and removes the call object.
    leg_end(cobj, leg, event.reason, event.report);
}

void leg_end(int cobj, int leg, const str& reason, const str& report) {
    (void)reason;
    if (!legs.has_row(leg)) return;
    legs.set(leg, call_column::stat, report, true, true);
    cobj_set_segment(cobj, str());
    // Told while the leg's row can still be read.
    leg_ending.notify(cobj, leg);
    int account = legs.cell(leg, call_column::ext).to_int();
    if (account != 0) {
        bool redirected = legs.get(leg, call_column::reason) == c_reason_redirect;
        leg_state_reported.notify(leg, str(), c_terminated, redirected ? c_reason_redirect : c_reason_normal);
        if (get_setting(s_web_console_disabled) != "true")
            web_call_state_changed.notify(account, get_user_domain(account), legs.cell(leg, call_column::ref).to_int(),
                                          leg, legs.get(leg, call_column::inbound) == "true");
    }
    // Copied out here because they are used after the row is gone.
    int trunk = legs.cell(leg, call_column::trunk).to_int();
    str tapi = legs.get(leg, call_column::tapi);
    bool was_connected = !legs.cell(leg, call_column::connect).empty();
    // Must precede the counts below: an account whose only leg this was then counts 0. A leg that
    // was never connected leaves the account's old "avail" time standing.
    legs.delete_row(leg);
    if (account != 0) {
        // The moment the account became free again, for the longest-idle
        // choices of the group calls.
        if (was_connected && legs.count(call_column::ext, decimal(account)) == 0)
            set_extension_setting(account, str("avail"), timestamp((uint64_t)rtimestamp::now().value).to_hex());
        account_calls_changed.notify(account);
    }
    if (trunk != 0) coline_release_leg(leg);
    if (!tapi.empty()) tapi_leg_state_changed.notify(leg, tapi);
    if (cobj > 0 && legs.count(call_column::ref, decimal(cobj)) == 0) cobj_remove(cobj);
}

void cobj_remove(int cobj) {
    if (cobj <= 0) return;
    int iu = cobjs.cell(cobj, call_column::iu).to_int();
    str state = cobjs.get(cobj, call_column::state);
    cobj_set_segment(cobj, str());
    cobjs.delete_row(cobj);
    if (iu != 0) {
        account_calls_changed.notify(iu);
        service_call_removed.notify(iu);
    }
    // Every state other than alerting and idle counts as connected.
    if (state == c_alerting || state == c_idle)
        finished_calls_unconnected++;
    else
        finished_calls_connected++;
    remove_expired_legs();
    if (log_enabled(LOG_APP, 9))
        write_log(LOG_APP, 9,
                  str::format("Removed call object %d, %d call objects and %d legs remain", cobj, cobjs.row_count(),
                              legs.row_count()),
                  str::null);
}

// Moves leg from its own call object into cobj and connects it with partner. In hunt and acd calls
// the other legs are not dropped here.
void cobj_adopt_leg(int cobj, int leg, int partner) {
    str id = legs.get(leg, call_column::id);
    str partner_id = legs.get(partner, call_column::id);
    int old = legs.cell(leg, call_column::ref).to_int();
    str from = cobjs.get(cobj, call_column::from);
    str to = cobjs.get(cobj, call_column::to);
    str type = cobjs.get(cobj, call_column::type);
    if (type != c_type_hunt && type != c_type_acd) {
        srv_clear_dialog_timeout(partner_id);
        // Has to run before leg takes its new ref; afterwards leg would be among the others and be
        // ended with them.
        cobj_drop_other_legs(cobj, partner);
        attendant_call_reset.notify(cobj, partner);
    }
    legs.set(leg, call_column::ref, decimal(cobj), true, true);
    srv_set_dialog_cid(id, to, from, false);
    connect_legs(partner_id, id, true, false);
    leg_set_state(partner, c_connected);
    dialog_response_event answered;
    answered.call_id = id;
    answered.code = 200;
    cobj_on_dialog_response(answered);
    // By now leg refers to cobj, so this ends only the legs the old call has left, or removes it
    // at once when there are none. The leg must come from a different call object: with old equal
    // to cobj, the joined call itself would end.
    cobj_terminate(old, 486, c_busy);
}
