#include "sipserver/request_dispatch.h"

#include "config/settings.h"
#include "core/log.h"
#include "link/admin_notices.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "security/hash_text.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/digest_challenge.h"
#include "sip/packet.h"
#include "sipserver/access_list.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"
#include "sipserver/responses.h"
#include "sipserver/sip_connection.h"
#include "sipserver/trunk.h"
#include "sipserver/trunk_identify.h"
#include "sipserver/ua_profile.h"

namespace {

const str allowed_methods("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
const str reason_bad_request("Bad Request");
const str reason_gone("Gone");
const str reason_expecting_one_contact("Expecting One Contact");
const str reason_not_implemented("Not Implemented");
const str reason_not_supported("Not Supported");
const str ua_profile_event("ua-profile");
const str compact_event("o");
const str compact_subject("s");
const str subject_header("Subject");

void send_with_packet(const sip_packet& message) { send_packet(message); }

dispatch_sender current_sender = send_with_packet;

void answer(const sip_packet& request, int code, const str& reason) {
    sip_packet response(code, reason, request);
    send_dispatch_answer(response);
}

// The name of a message that came inside a tunnel packet ("t:" and the
// connection key). The tunnelling peer writes the address and transport of
// such a message itself, so they prove nothing about who sent it.
bool is_tunnel_socket(const str& name) { return name.left(c_socket_tunnel.length()) == c_socket_tunnel; }

// The media type of a Content-Type value: the part before ";", trimmed.
str media_type(const str& content_type) {
    int semicolon = content_type.find(";");
    return (semicolon < 0 ? content_type : content_type.left(semicolon)).trim(str::lws);
}

// A request over a TLS connection from the address of an accepted
// registration whose From (or P-Preferred-Identity) URI is that of the
// registration needs no digest: the connection is the credential.
void authenticate_by_connection(sip_packet& request) {
    if (request.transport != transport_tls || is_tunnel_socket(request.socket_name)) return;
    str key = registration_transport_key(request.transport, request.peer);
    sip_address identity = request.from;
    str preferred = request.get_header(c_preferred_identity);
    if (!preferred.empty()) identity = sip_address(preferred);
    for (const str& call_id : ipadr2regs.of_user(key, identity.uri().get_user())) {
        auto record = reg_ins.find(call_id);
        if (record == reg_ins.end() || !record->second.accepted) continue;
        const reg_in& r = record->second;
        if (r.transport != request.transport || r.source != request.peer) continue;
        if (!identity.uri().equals(r.from.uri())) continue;
        log_sip(8, str("Packet authenticated by transport layer"));
        request.authenticated = true;
        return;
    }
}

// The leg a request carries from the receive path, when it names a slot in
// use; -1 otherwise.
int carried_leg(const sip_packet& request) {
    return used_call_port(request.call_port_index) ? request.call_port_index : -1;
}

// REGISTER and SUBSCRIBE: the registration record of the Call-ID, moved
// when the device's source changed, then the registrar.
void dispatch_registration(sip_packet& request, const str& text, bool to_tag_was_empty) {
    str event = request.get_header(c_event, compact_event);
    int semicolon = event.find(";");
    str event_name = (semicolon < 0 ? event : event.left(semicolon)).trim(str::lws).to_lower();
    if (event_name == ua_profile_event && get_setting(s_sip_mcast_net) != "false") {
        answer_ua_profile(request, event, request.peer);
        return;
    }

    int sip_contacts = 0;
    bool wildcard = false;
    for (const sip_address& contact : request.contact) {
        str scheme = contact.uri().get_scheme();
        if (scheme.equals_nocase(c_sip) || scheme.equals_nocase(c_sips)) sip_contacts++;
        if (contact.print().trim(str::lws) == "*") wildcard = true;
    }
    if (request.first_token == m_register && wildcard) {
        // "Contact: *" removes every binding, and means nothing beside other
        // Contacts or with any expiry but 0 (RFC 3261 10.3, step 6).
        str expires = request.expires.trim(str::lws);
        if (!is_wildcard_register(request) || !expires.is_integer() || expires.to_int() != 0) {
            answer(request, 400, reason_bad_request);
            return;
        }
    } else if (sip_contacts != 1) {
        // A wildcard SUBSCRIBE is acknowledged and changes nothing.
        if (wildcard)
            answer(request, 200, c_ok);
        else
            answer(request, 500, reason_expecting_one_contact);
        return;
    }

    const str& call_id = request.call_id;
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end()) {
        if (request.first_token == m_subscribe && !to_tag_was_empty) {
            sip_packet response(410, reason_gone, request);
            response.add_header(c_retry_after, str("60"));
            send_dispatch_answer(response);
            return;
        }
    } else if (found->second.transport != request.transport || found->second.source != request.peer) {
        reg_in& old = found->second;
        str message = str::format("Source address for %s has changed from %s:%s to %s:%s", request.from.print(),
                                  transport_name(old.transport), address_to_text(old.source),
                                  transport_name(request.transport), address_to_text(request.peer));
        if (log_enabled(LOG_REGISTER, 3)) write_log(LOG_REGISTER, 3, message, str::null);
        if (request.first_token == m_register)
            ctrl_admin_email(get_setting_name(s_email_address_change),
                             str::format("Address change for %s", request.from.uri().print()), message, text);
        ipadr2regs.erase(registration_transport_key(old.transport, old.source), call_id);
        // Whatever the device proved from its old address does not carry
        // over: a known Call-ID from a new address is challenged again and
        // no longer authenticates requests by its connection.
        old.auth_credit = 0;
        old.accepted = false;
    }

    if (found == reg_ins.end()) {
        // The record keeps its own copy of the Call-ID: the request's text
        // is not kept alive with it.
        std::string bytes = call_id.to_string();
        // Built in place: a copied record would start with its timer idle.
        // Shared: the registration's row keeps the same Call-ID.
        found = reg_ins.try_emplace(shared_text(str::from(bytes))).first;
    }
    reg_in& record = found->second;
    record.transport = request.transport;
    record.source = request.peer;
    record.call_id = found->first;
    // A new record takes the From of this request as its own.
    ipadr2regs.insert(registration_transport_key(request.transport, request.peer), record.call_id, request.from);
    record.process_register(request);
}

// The outbound proxy of a new leg: the peer's outbound flow over TCP or
// TLS, or the peer's NAT binding over UDP.
void choose_outbound_proxy(call_port& leg, const sip_packet& request) {
    str peer = address_to_text(request.peer);
    if (request.transport == transport_tcp || request.transport == transport_tls) {
        auto connection = sip_connections.find(peer);
        if (connection == sip_connections.end()) return;
        for (const str& id : connection->second.registrations) {
            auto record = reg_ins.find(id);
            if (record == reg_ins.end()) continue;
            leg.outbound_proxy = str::format("sip:%s;transport=%s", peer, transport_name(record->second.transport));
            leg.flow_bound = true;
            log_sip(9, str::format("Using outbound proxy %s because of flow-label", leg.outbound_proxy));
        }
        return;
    }
    if (request.transport == transport_udp && !request.received.empty()) {
        leg.outbound_proxy = str::format("sip:%s;transport=%s", peer, c_udp);
        leg.flow_bound = true;
        log_sip(8, str::format("Using outbound proxy %s because UDP packet source did not match the via header",
                               leg.outbound_proxy));
    }
}

// A new INVITE: the admission limits, then a fresh leg. -1 when the INVITE
// has been answered or dropped here.
int start_new_call(sip_packet& request, const str& text, str trunk_name) {
    if (request.contact.empty()) {
        answer(request, 400, reason_bad_request);
        return -1;
    }
    // Refused before any leg or rate slot is taken: a call the control
    // half would only reach after its caller gave up is better refused at
    // once, so that the caller may try again later or elsewhere.
    if (check_call_control_backlog()) {
        sip_packet response(503, c_service_unavailable, request);
        response.add_header(c_retry_after, str(call_control_retry_after(), 0));
        send_dispatch_answer(response);
        return -1;
    }
    // The rate limit is there against strangers: a flood of new calls from
    // unknown sources would use up every slot of the second and refuse the
    // calls of the exchange's own registered devices with it. A call from
    // the source of an accepted registration is not held to it (and takes
    // no slot); its credentials are checked as always.
    const bool known_source =
        ipadr2regs.has_accepted(registration_transport_key(request.transport, request.peer));
    if (!known_source && check_invite_rate()) {
        log_sip(3, str("DoS protection: Not accepting more calls"));
        answer(request, 501, c_temporarily_unavailable);
        return -1;
    }
    if (check_cpu_limit()) {
        answer(request, 501, c_temporarily_unavailable);
        return -1;
    }
    int slot = allocate_call_port(request.call_id, request.to.tag());
    if (slot < 0) {
        // Every leg busy is the exchange at its limit, not a call it cannot
        // serve: 503 with Retry-After, as for the call-control backlog, so a
        // caller or a proxy tries again later or elsewhere (a 501 reads as
        // "never").
        note_leg_refusal();
        sip_packet response(503, c_service_unavailable, request);
        response.add_header(c_retry_after, str(call_control_retry_after(), 0));
        send_dispatch_answer(response);
        return -1;
    }
    note_leg_admitted();
    call_port& leg = call_ports[slot];
    leg.init(request.call_id);
    leg.remote_party = request.from;
    leg.local_party = request.to;
    leg.store_route_set(request);
    leg.inbound = true;
    if (trunk_name.empty()) trunk_name = find_trunk(request);
    leg.set_trunk(trunk_name);
    leg.local_socket = request.socket_name;
    leg.trace_sip_packet(text, str("Rx"), format_transport_address(request.transport, request.peer));
    choose_outbound_proxy(leg, request);
    request.call_port_index = slot;
    return slot;
}

// A request of a leg: the leg handles it; a BYE, or the ACK of a final
// error response, ends the leg here.
void dispatch_to_leg(sip_packet& request, int slot) {
    call_port& leg = call_ports[slot];
    leg.trying_sent = false;
    if (request.to.tag().empty()) request.to.set_tag(leg.local_party.tag());
    report_authentication_result(rtimestamp(), request.peer.address, true, str());
    str call_id = leg.call_id;
    leg.receive_request(request);
    // The leg may have ended itself while handling the request.
    if (leg.is_free() || leg.call_id != call_id) return;
    const str& method = request.first_token;
    if (method == m_bye || (method == m_ack && leg.state_code > 299)) {
        ctrl_dialog_hangup(slot, hangup_reason_reject, leg.build_vq_report());
        release_call_port(slot);
    }
}

// A MESSAGE outside any dialog goes to the control side.
void dispatch_message(sip_packet& request) {
    str trunk_name = find_trunk(request);
    if (!trunk_name.empty()) {
        auto t = srvtrunks.find(trunk_name);
        if (t != srvtrunks.end() && challenge_trunk_request(t->second, request)) return;
    }
    // The control side takes the media type up to ";" ignoring case; the
    // check compares exactly that, so no parameter or capital letter gets
    // an unauthenticated configuration message past it.
    if (!request.authenticated && media_type(request.content_type).equals_nocase(c_x_pbx_config)) {
        answer(request, 403, c_authentication_required);
        return;
    }
    str body = request.bodies.empty() ? str() : request.bodies[0];
    ctrl_message(request.from.print_name_addr(), request.to.print_name_addr(), request.content_type, body,
                 request.get_header(subject_header, compact_subject), find_reg_in_of_request(request));
    answer(request, 200, c_ok);
}

void dispatch_without_leg(sip_packet& request) {
    const str& method = request.first_token;
    auto record = reg_ins.find(request.call_id);
    if (record != reg_ins.end()) {
        if (!record->second.receive_tapi_notify(request)) answer(request, 500, reason_not_implemented);
        return;
    }
    if (method == m_notify) {
        answer(request, 404, c_not_available);
    } else if (method == m_message) {
        dispatch_message(request);
    } else if (method == m_options) {
        sip_packet response(200, c_ok, request);
        response.add_header(c_allow, allowed_methods);
        send_dispatch_answer(response);
    } else if (method == m_ack) {
        // Nothing answers an ACK.
    } else if (method == m_bye || method == m_cancel) {
        answer(request, 481, c_does_not_exist);
    } else {
        answer(request, 501, reason_not_supported);
    }
}

}  // namespace

dispatch_sender set_dispatch_sender(dispatch_sender sender) {
    dispatch_sender old = current_sender;
    current_sender = sender ? sender : send_with_packet;
    return old;
}

void send_dispatch_answer(const sip_packet& message) { current_sender(message); }

void tag_request(sip_packet& request) {
    str key = request.request_uri.print() + str(" ") + request.call_id;
    request.to.set_tag(md5_hex(key).left(10));
}

str transaction_branch_key(const sip_packet& message) {
    str key = message.call_id + str(" ");
    if (!message.via.empty()) {
        str branch = find_param_value(message.via[0], c_branch, ';');
        if (!branch.empty()) key += branch + str(" ");
    }
    key += str::format("%u%s", message.cseq, message.invite_ack ? m_invite : message.first_token);
    return md5_hex(key);
}

void travel_forward(sip_packet& request, const str& text) {
    if (request.via.empty()) return;
    const str& method = request.first_token;
    // Nothing can be matched, tagged or answered sensibly without the
    // dialog's identifiers; such a request is refused as malformed.
    if (request.call_id.empty() || request.from.uri().is_empty() || request.to.uri().is_empty()) {
        log_sip(8, str::format("SIP: %s without Call-ID, From or To from %s refused", method,
                               format_transport_address(request.transport, request.peer)));
        if (method != m_ack) answer(request, 400, reason_bad_request);
        return;
    }

    authenticate_by_connection(request);

    str trunk_name;
    int leg = carried_leg(request);
    bool to_tag_was_empty = request.to.tag().empty();
    if (to_tag_was_empty) {
        if (method == m_cancel) {
            if (leg >= 0 && !call_ports[leg].local_party.tag().empty())
                request.to.set_tag(call_ports[leg].local_party.tag());
        } else if (method == m_register || method == m_subscribe || method == m_publish || method == m_options) {
            tag_request(request);
        } else if (method == m_invite) {
            const str& from_tag = request.from.tag();
            if (find_call_port_by_tags(request.call_id, from_tag, str()) >= 0) {
                // The INVITE came back from one of the exchange's own calls.
                if (get_setting(s_loop_detection) != "false") {
                    tag_request(request);
                    answer(request, 482, c_loop_detected);
                    return;
                }
                trunk_name = c_trunk_loopback;
            }
            int earlier = find_call_port_by_tags(request.call_id, str(), from_tag);
            if (earlier >= 0) {
                // A second attempt of a call the leg holds (the INVITE
                // repeated with credentials): same leg, same tag.
                log_sip(8, str("Tagging request with existing tag"));
                request.to.set_tag(call_ports[earlier].local_party.tag());
                leg = earlier;
                request.call_port_index = earlier;
            } else {
                tag_request(request);
            }
        }
    }

    if (method == m_register || method == m_subscribe) {
        dispatch_registration(request, text, to_tag_was_empty);
        return;
    }

    if (method == m_invite && leg < 0) {
        leg = start_new_call(request, text, trunk_name);
        if (leg < 0) return;
    }
    if (leg >= 0) {
        dispatch_to_leg(request, leg);
        return;
    }
    dispatch_without_leg(request);
}
