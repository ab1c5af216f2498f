// Stand-in for the sending side of the leg dialog, until it is built: requests go out with the leg's parties, ending a leg answers or BYEs once.
#include "core/log.h"
#include "media/call_port.h"
#include "media/leg_hooks.h"
#include "media/leg_incoming.h"
#include "sip/constants.h"

// Fills in everything that depends on the leg (parties, Call-ID, socket, proxy, route), so callers
// only set the method, the body and a differing tag. From and To are overwritten here.
void leg_send_request(call_port& leg, sip_packet& request) {
    request.from = leg.local_party;
    request.to = leg.remote_party;
    request.call_id = leg.call_id;
    request.call_port_index = leg.index;
    request.socket_name = leg.local_socket;
    request.outbound_proxy = leg.outbound_proxy;
    // A route set stored under the peer's tag wins; otherwise the one under the empty tag applies,
    // which is where leg_set_route puts its list.
    auto set = leg.route_sets.find(leg.remote_party.tag());
    if (set == leg.route_sets.end()) set = leg.route_sets.find(str());
    if (set != leg.route_sets.end() && !set->second.routes.empty()) {
        // The last route is the request URI and the others become Route entries in order: with A,
        // B, C the request goes to URI C with routes A, B. A single route gives no Route entry.
        request.request_uri = set->second.routes.back().uri();
        for (size_t i = 0; i + 1 < set->second.routes.size(); i++) request.route.push_back(set->second.routes[i]);
    } else {
        request.request_uri = leg.remote_party.uri();
    }
    request.add_header(c_user_agent, str("tolvard"));
    // The copy is taken once the request is complete. ACK and CANCEL are kept in neither field, so
    // they never replace the request they belong to.
    if (request.first_token == m_invite)
        leg.last_invite_sent = request;
    else if (request.first_token != m_ack && request.first_token != m_cancel)
        leg.last_request_sent = request;
    leg_send_packet(request);
}

void leg_send_invite(call_port& leg) {
    sip_packet invite(m_invite, leg.local_party, leg.remote_party, leg.call_id, m_invite);
    invite.content_type = c_application_sdp;
    invite.sdps.push_back(leg.local_sdp);
    leg_send_request(leg, invite);
}

void leg_send_bye(call_port& leg, const str& remote_tag) {
    sip_packet bye(m_bye, leg.local_party, leg.remote_party, leg.call_id, m_bye);
    if (!remote_tag.empty()) bye.to.set_tag(remote_tag);
    leg_send_request(leg, bye);
}

void leg_disconnect(call_port& leg, const str& reason) {
    if (leg.disconnecting) return;
    leg.disconnecting = true;
    leg.media_watch = false;
    leg.hangup_reason = reason;
    // An INVITE still held here is answered with the leg's current state code instead of a BYE.
    // With neither such an INVITE nor a connect time, nothing is sent.
    if (!is_empty_packet(leg.last_invite_received)) {
        leg.answer_invite(leg.state_code, leg.state_reason);
        return;
    }
    if (leg.connected_time != rtimestamp()) leg_send_bye(leg, leg.remote_party.tag());
}

void leg_set_route(call_port& leg, const std::vector<sip_address>& list, const str& outbound_proxy,
                   const str& registration) {
    route_set& set = leg.route_sets[str()];
    set.routes = list;
    set.fixed = false;
    if (!outbound_proxy.empty()) leg.outbound_proxy = outbound_proxy;
}
