// The leg table: the 512 slots, taking a free slot round robin, preparing
// it for a call, clearing and releasing it.
#include "media/call_port.h"

#include "config/settings.h"
#include "link/dialog_events.h"
#include "media/call_port_map.h"
#include "sipserver/pending_packet.h"

call_port call_ports[call_port_count];
int next_call_port = 0;

call_port* used_call_port(int slot) {
    if (slot < 0 || slot >= call_port_count) return nullptr;
    call_port& leg = call_ports[slot];
    return leg.is_free() ? nullptr : &leg;
}

int allocate_call_port(const str& call_id, const str& local_tag) {
    for (int probe = 0; probe < call_port_count; probe++) {
        int slot = next_call_port;
        next_call_port = next_call_port + 1 >= call_port_count ? 0 : next_call_port + 1;
        call_port& leg = call_ports[slot];
        if (!leg.is_free()) continue;
        call_port_map.emplace(call_id, slot);
        leg.index = slot;
        init_dialog_cseq(call_id, local_tag);
        return slot;
    }
    return -1;
}

void release_call_port(int slot) {
    if (slot < 0 || slot >= call_port_count) return;
    call_port& leg = call_ports[slot];
    // A second release of the same slot would post a second DialogEND and
    // could remove the map entry of a later call that took the slot.
    if (leg.is_free()) return;
    str call_id = leg.call_id;
    str local_tag = leg.local_party.tag();
    auto range = call_port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == slot) {
            call_port_map.erase(it);
            break;
        }
    }
    leg.reset();
    erase_dialog_cseq(call_id, local_tag);
    ctrl_dialog_end(slot);
}

void call_port::init(const str& id) {
    call_id = id;
    trying_sent = false;
    inbound = false;
    flow_bound = false;
    request_source = ip_address();
    sip_trace = str();
    media_watch = true;
    state_code = 0;
    state_reason = str();
    invite_done = false;
    disconnecting = false;
    prepared_time = rtimestamp::now();
    use_ipv4 = true;
    use_ipv6 = true;
    rx_packets = tx_packets = rx_octets = tx_octets = 0;
    last_arrival_8khz = 0;
}

void call_port::reset_digest() {
    policy_realm = str();
    credential_user = str();
    credential_password = str();
    trusted = str();
    challenge_cancel = challenge_bye = challenge_other = false;
    invite_done = false;
    nonces.clear();
    digest.clear();
}

void call_port::reset() {
    index = -1;
    call_id = str();
    local_party.clear();
    remote_party.clear();
    trunk_name = str();
    route_sets.clear();
    outbound_proxy = str();
    local_socket = str();
    last_invite_received = sip_packet();
    last_request_received = sip_packet();
    reset_digest();
    sip_trace = str();
    connected_time = rtimestamp();
    prepared_time = rtimestamp();
    state_reason = str();
    bye_reason = str();
    hangup_reason = str();
    reset_media();
}

void call_port::reset_media() {
    rtp_socket4.close();
    rtcp_socket4.close();
    rtp_socket6.close();
    rtcp_socket6.close();
    t38_socket4.close();
    t38_socket6.close();
    for (auto& s : passthrough_streams) s.second.socket.close();
    passthrough_streams.clear();
    rtp_destinations.clear();
    use_ipv4 = use_ipv6 = true;
    rx_packets = tx_packets = rx_octets = tx_octets = 0;
    last_media_time = rtimestamp();
    rtcp_source = ip_address();
    t38_remote = ip_address();
    keep_receipt_times = false;
    last_arrival_8khz = 0;
}

void call_port::set_trunk(const str& name) { trunk_name = name; }

void call_port::store_route_set(const sip_packet& message) {
    if (message.contact.empty()) return;
    if (message.is_request) {
        route_set& set = route_sets[message.from.tag()];
        set.routes = message.record_route;
        set.routes.push_back(message.contact[0]);
        set.fixed = true;
        return;
    }
    if (message.status >= 300) return;
    route_set& set = route_sets[message.to.tag()];
    if (set.fixed) return;
    set.routes.assign(message.record_route.rbegin(), message.record_route.rend());
    set.routes.push_back(message.contact[0]);
    if (message.status >= 200) set.fixed = true;
}
