/*
 * Handles the events of a hunt-group call: a new call is checked against the black list and the
 * night service, then handed to the stages, which failures and timers move on until a member
 * answers. The constructor loads the state from the call object's row, one event runs, and the
 * destructor writes back what changed. Once the state is "connected", later answers and timers
 * have no effect. cobj_ at 0 means that the call now belongs to another destination.
 */
#include "groups/hunt.h"

#include <vector>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/call_queries.h"
#include "calls/destination_routing.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "groups/blank_words.h"
#include "groups/column_writer.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "messaging/account_events.h"
#include "messaging/blacklist_notices.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/trunk_calls.h"
#include "voice/account_permissions.h"
#include "voice/caller_screening.h"
#include "voice/service_flags.h"
#include "config/phone_number.h"

namespace {

// The night destination of the first condition that holds; empty: none.
str night_destination(int domain, const str& flags, const str& nights) {
    // Pairs the words by position, and the shorter list ends the search. With conditions "night1
    // #t" and destinations "200 300", a call goes to 200 while the flag night1 is "true" and
    // otherwise to 300.
    std::vector<str> conditions = blank_words(flags), destinations = blank_words(nights);
    for (size_t i = 0; i < conditions.size() && i < destinations.size(); i++) {
        str destination = normalize_phone_number(domain, destinations[i]);
        // A destination that cannot be normalized ends the search; the pairs after it are not
        // tried.
        if (destination.empty()) break;
        if (conditions[i].equals_nocase("#t")) return destination;
        int flag = find_user(domain, conditions[i], false);
        if (flag && users.get(flag, str("type")) == "srvflags") {
            if (srvflag_state(flag) == "true") return destination;
            continue;
        }
        log_app(3, str::format("Account %s is not a Service Flag", conditions[i]));
    }
    return str();
}

}  // namespace

// The members are unsigned, so a negative id is turned into 0 here instead of becoming a huge row
// number.
hunt::hunt(int cobj, int leg) : cobj_(cobj > 0 ? cobj : 0), leg_(leg > 0 ? leg : 0) {
    if (!leg_) leg_ = cobjs.get(cobj_, str("leg")).to_int();
    call_id_ = legs.get(leg_, str("id"));
    account_ = cobjs.get(cobj_, str("iu")).to_int();
    domain_ = get_user_domain(account_);
    state_ = loaded_is_ = cobjs.get(cobj_, str("is"));
    if_ = loaded_if_ = cobjs.get(cobj_, str("if"));
    i1_ = loaded_i1_ = cobjs.get(cobj_, str("i1"));
}

hunt::~hunt() {
    // Skips the write after a hand-over (cobj_ is 0) as well as for a removed row. Writing then
    // would put this group's state over that of the new destination.
    if (!cobj_ || !cobjs.has_row(cobj_)) return;
    cobj_column_writer w(cobj_, true);
    w.put("is", state_, loaded_is_);
    w.put("if", if_, loaded_if_);
    w.put("i1", i1_, loaded_i1_);
}

int hunt::hunts_row() const { return users.get(account_, str("id")).to_int(); }

// Legs and timer of an earlier destination go first: a leftover leg would count as a ringing
// member, and an old timer could move the stages on too early.
void hunt::on_new_call() {
    cobj_drop_other_legs(cobj_, leg_);
    srv_clear_dialog_timeout(call_id_);
    cobj_set_state(cobj_, c_idle);
    play_ringback(c_file_noise);

    sip_address from(cobjs.get(cobj_, str("from")));
    // The caller's number is brought into global form before the address book is searched.
    str number = to_global_number(domain_, from.uri().get_user());
    if (adrbook_number_type(0, number, domain_) == c_black) {
        log_app(5, str::format("Hunt: Caller %s is on black list, dropping the call", number));
        send_domain_blacklist_email(cobj_, number, domain_);
        cobj_set_state(cobj_, c_idle);
        cobj_terminate(cobj_, 486, c_black_listed);
        return;
    }

    int row = hunts_row();
    str night = night_destination(domain_, hunts.get(row, str("flag")), hunts.get(row, str("night")));
    if (!night.empty()) {
        log_app(8, str("Hunt group: Night service"));
        sip_uri uri = build_request_uri(night, domain_);
        // The id is kept in a local variable and cobj_ cleared before the routing, so that the
        // destructor leaves the row to the new destination.
        int cobj = cobj_;
        cobj_ = 0;
        cobj_route_to_destination(account_, cobj, uri, cobjs.get(cobj, str("to")));
        return;
    }
    // "stage0" means that no stage has run yet; next_stage then rings the first one.
    state_ = str("stage0");
    next_stage();
}

void hunt::on_ringing() {
    cobj_set_state(cobj_, c_alerting);
    play_ringback(get_ringback_file(account_));
    cobj_set_segment(cobj_, str("dr"));
}

void hunt::play_ringback(const str& file) {
    int code = ring_response_code(leg_);
    srv_set_dialog_state(leg_, call_id_, file, true, false, false, str(), true, code,
                         code == 180 ? c_180_ringing : c_session_progress, str(), false);
}

// The first answer wins. A second member answering at nearly the same time gets false, and the
// call stays with the first.
bool hunt::on_connected(const str& call_id) {
    if (state_ == "connected") {
        log_app(3, str::format("Hunt: Call %s already connected", call_id));
        return false;
    }
    int answering = call_id.empty() ? 0 : legs.find(str("id"), call_id);
    // ia records the extension of the answering leg.
    if (answering) cobjs.set(cobj_, str("ia"), legs.get(answering, str("ext")), true, true);
    srv_clear_dialog_timeout(call_id);
    state_ = str("connected");
    cobj_set_state(cobj_, c_connected);
    cobj_set_segment(cobj_, str("dt"));
    return true;
}

// Tries another trunk route for a failed outside number first, and only then considers the next
// stage. Failures of unknown legs are ignored.
void hunt::on_member_failure(int code, const str& call_id) {
    int failed = call_id.empty() ? 0 : legs.find(str("id"), call_id);
    if (!failed) return;
    int trunk = legs.get(failed, str("trunk")).to_int();
    if (trunk) {
        str number = legs.get(failed, str("number"));
        if (trunk_failover_allowed(trunk, code, number)) {
            int ext = legs.get(failed, str("ext")).to_int();
            bool extension = ext && is_extension(ext);
            str cell_conn = extension ? get_extension_setting(ext, str("cell_conn")) : str();
            int new_leg = 0;
            if (cobj_dial_number(new_leg, cobj_, leg_, account_, number, cell_conn,
                                 legs.get(failed, str("prio")).to_int()) == 0) {
                if (new_leg) {
                    if (extension) legs.set(new_leg, str("ext"), decimal(ext), false, true);
                    // The replacement leg inherits party, by which start_stage recognizes a
                    // member's legs; without it a later stage could not drop this one.
                    legs.set(new_leg, str("party"), legs.get(failed, str("party")), true, true);
                }
                if (extension) notify_account_watchers(ext, 0);
                // The member is still being called over the new leg, so this failure does not
                // count.
                return;
            }
        }
    }
    int count = legs.count(str("ref"), decimal(cobj_));
    log_app(6, str::format("Hunt member returns error code (%d members)", count));
    // The failed leg is still in the table, so 2 means the caller's leg and this one: nobody else
    // is ringing and waiting for the timer is pointless. At 3 another member still rings.
    if (count == 2) next_stage();
}

void hunt::on_timeout(const str& kind) {
    // The state is checked because a stage timer may still fire after a member has answered.
    if (kind == "next_hunt" && state_ != "connected") next_stage();
}

bool hunt::on_hold() { return state_ == "connected"; }

str hunt::hold_music() {
    int moh = hunts.get(hunts_row(), str("moh")).to_int();
    // The group's own music is used only if its entry still exists and belongs to no domain or to
    // this one; otherwise the domain's music is played.
    if (moh > 0 && mohs.has_row(moh)) {
        str owner = mohs.get(moh, str("domain"));
        if (owner.empty() || owner == decimal(domain_)) return mohs.get(moh, str("string"));
    }
    return get_domain_moh(domain_);
}

void hunt::on_hangup(bool caller_side) {
    // A member's leg that ends before the call is connected must not end it, as other members may
    // still be ringing.
    if (caller_side || state_ == "connected") cobj_terminate(cobj_, 486, c_busy);
}
