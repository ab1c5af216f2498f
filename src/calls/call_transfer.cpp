/*
 * Carries out REFER requests. cobj_on_dialog_refer finds the transferor's leg and lets
 * refer_target split the Refer-To into a target and a Replaces value. With Replaces, the parties
 * left in the transferor's two calls are brought together; without it, the existing call object is
 * routed to the new target. Both ways look up the remaining party before ending the transferor's
 * leg, because that lookup starts from this leg.
 */
#include "calls/call_transfer.h"

#include "config/call_columns.h"
#include "calls/call_events.h"
#include "calls/call_listeners.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/leg_state.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "link/conference_commands.h"
#include "link/dialog_cid_commands.h"
#include "link/media_commands.h"
#include "link/media_topology_commands.h"
#include "sip/address.h"
#include "sip/constants.h"

namespace {

int number_of(table& t, int row, const char* column) { return t.get(row, str(column)).to_int(); }

void blind_transfer(int l1, int c1, const sip_uri& target) {
    int o1 = cobj_other_leg(c1, l1);
    if (!o1) {
        if (log_enabled(LOG_APP, 4)) write_log(LOG_APP, 4, str("REFER without existing call"), str::null);
        return;
    }
    int ext = number_of(legs, l1, "ext");
    int trunk = number_of(legs, l1, "trunk");
    str user = target.get_user();
    str park = domains.get(number_of(cobjs, c1, "domain"), str("code_park"));
    // A target that begins with the domain's park code is a park request, and the rest names the
    // place: with code "*5", user "*5701" passes "701". If park_held_call returns false, the
    // transfer goes on as an ordinary one.
    if (!park.empty() && user.length() >= park.length() && user.left(park.length()) == park) {
        if (park_held_call(ext, user.substr(park.length()))) return;
    }
    cobj_set_segment(c1, str());
    leg_terminate(c1, l1, 486, c_busy);
    // The call object must name the remaining leg before routing starts, since the transferor's
    // leg has just been terminated.
    cobjs.set(c1, call_column::leg, decimal(o1), true, true);
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str::format("Redirecting call to %s", user), str::null);
    if (ext) {
        cobj_route_to_destination(ext, c1, target, str());
    } else if (trunk) {
        int cu = number_of(legs, o1, "cu");
        // A trunk leg has no ext to route for, so the value comes from the remaining leg, and only
        // if the trunk's redirect is exactly "true".
        if (trunks.get(trunk, str("redirect")) == "true" && cu) {
            cobj_route_to_destination(cu, c1, target, str());
        } else if (log_enabled(LOG_APP, 5)) {
            write_log(LOG_APP, 5,
                      str::format("REFER without a valid extension is not accepted on trunk %d %d", trunk, cu),
                      str::null);
        }
    }
}

// Example: A talks to B in c1 and to C in c2, then refers B to C. l1 and l2 are A's legs, o1 is B
// and o2 is C. B's leg moves into c2, both of A's legs end, c1 is terminated, and B and C are
// joined.
void attended_transfer(int l1, int c1, const str& replaces) {
    str call_id = replaces_call_id(replaces);
    int l2 = find_replaced_leg(l1, number_of(cobjs, c1, "domain"), call_id);
    if (!l2) {
        if (log_enabled(LOG_SIP, 5))
            write_log(LOG_SIP, 5, str::format("Replaces: Call-ID %s not found", call_id), str::null);
        cobj_terminate(c1, 486, c_busy);
        return;
    }
    int c2 = number_of(legs, l2, "ref");
    int o1 = cobj_other_leg(c1, l1);
    int o2 = cobj_other_leg(c2, l2);
    // These values are used after the terminations below, so they are read while the rows are
    // still untouched.
    str from = cobjs.get(c1, call_column::from);
    str to = cobjs.get(c2, call_column::to);
    str l2_id = legs.get(l2, call_column::id);
    str o1_id = legs.get(o1, call_column::id);
    // Without a party left in the transferor's first call there is nobody
    // to move: both of the transferor's legs still end.
    if (o1) srv_move_ivr(l2_id, o1_id);
    leg_terminate(c2, l2, 486, c_busy);
    if (o1) {
        // Must come before cobj_terminate(c1): o1 then belongs to c2 and is not ended together
        // with its former call.
        legs.set(o1, call_column::ref, decimal(c2), true, true);
        if (number_of(cobjs, c2, "leg") == l2) cobjs.set(c2, call_column::leg, decimal(o1), true, true);
    }
    cobj_terminate(c1, 486, c_busy);
    if (!o2) return;
    str o2_id = legs.get(o2, call_column::id);
    str o2_state = legs.get(o2, call_column::state);
    // Media is joined here only when o2 has already answered; in other states the legs share c2
    // but are not connected at this point.
    if (o1 && (o2_state == c_onhold || o2_state == c_connected)) {
        srv_set_moh_file(o2_id, str(), 0, -512);
        leg_set_state(o2, c_connected);
        srv_connect_calls(o2_id, o1_id);
    }
    if (!o1) return;
    // Set before the re-INVITE, so that the request can carry the new identity: the caller of c1
    // and the called party of c2.
    srv_set_dialog_cid(o2_id, from, to, true);
    srv_send_reinvite(o2_id);
    leg_set_state(o1, c_connected);
}

}  // namespace

sip_uri refer_target(const str& refer_to, int domain, str& replaces) {
    sip_uri target;
    str text = refer_to.trim(str::lws);
    // A closing ">" marks the form with a display name or brackets, such as "Bob <sip:200@h>";
    // other text is parsed as a bare URI.
    if (!text.empty() && text.at(text.length() - 1) == '>') target = sip_address(text).uri();
    else target = sip_uri(text);
    // Read before the headers are cleared; clearing keeps them out of the target that is routed.
    replaces = target.get_header(c_replaces);
    if (!target.headers().empty()) target.clear_headers();
    if (target.get_host().empty()) target.set_host(get_domain_name(domain));
    return target;
}

// Keeps what stands before the first semicolon: "abc@h;to-tag=1;from-tag=2" gives "abc@h".
str replaces_call_id(const str& replaces) {
    int semicolon = replaces.find(";");
    str id = semicolon < 0 ? replaces : replaces.left(semicolon);
    return id.trim(str::lws);
}

int find_replaced_leg(int l1, int domain, const str& sip_call_id) {
    if (sip_call_id.empty()) return 0;
    int c1 = number_of(legs, l1, "ref");
    int ext = number_of(legs, l1, "ext");
    int trunk = number_of(legs, l1, "trunk");
    if (!ext && !trunk) return 0;
    for (int leg : legs.select(call_column::cid, sip_call_id, 2147483647, 0, false)) {
        int cobj = number_of(legs, leg, "ref");
        // The replaced leg must belong to another call object of the same domain. The next test
        // also demands the same extension or trunk as l1, so a Call-ID of somebody else's call
        // finds nothing.
        if (leg == l1 || !cobj || cobj == c1 || number_of(cobjs, cobj, "domain") != domain) continue;
        if ((ext && number_of(legs, leg, "ext") == ext) || (trunk && number_of(legs, leg, "trunk") == trunk))
            return leg;
    }
    return 0;
}

void cobj_on_dialog_refer(const dialog_refer_event& event) {
    int l1 = event.call_id.empty() ? 0 : legs.find(call_column::id, event.call_id);
    if (!l1) {
        if (log_enabled(LOG_SIP, 1))
            write_log(LOG_SIP, 1, str::format("Refer: Call %s not found", event.call_id), str::null);
        return;
    }
    int c1 = number_of(legs, l1, "ref");
    str replaces;
    sip_uri target = refer_target(event.refer_to, number_of(cobjs, c1, "domain"), replaces);
    // Decided before the user part is checked, because an attended transfer finds its party
    // through Replaces and does not use the target.
    if (!replaces.empty()) {
        attended_transfer(l1, c1, replaces);
        return;
    }
    if (target.get_user().empty()) {
        // "Refer-To: <>" or an empty text would route the other party to
        // the bare domain and end the transferor's leg for nothing.
        if (log_enabled(LOG_APP, 4))
            write_log(LOG_APP, 4, str::format("REFER without target user: %s", event.refer_to), str::null);
        return;
    }
    blind_transfer(l1, c1, target);
}
