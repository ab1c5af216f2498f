// What a leg sends as a requester and how it takes the responses to it:
// completing every request (identity and privacy, charging vector, route
// set, Contact, destination, credentials, the open-request bookkeeping), the
// route sets of the dialog, the trunk binding, the INVITE with its headers
// and the maximum ring time, the responses, ACK, CANCEL, PRACK and BYE, the
// end of a leg and the SIP timing metrics of the quality report.
//
// Everything runs with srv_run_mutex held: on the SIP threads (responses)
// or the sip_thread_queue worker (link commands and timers).
#include <map>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/rewrite.h"
#include "core/timer.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "media/leg_incoming.h"
#include "media/leg_timeout.h"
#include "media/leg_operations.h"
#include "media/rtp_destination.h"
#include "media/sdp_kind.h"
#include "config/pnp_entries.h"
#include "config/ringtone_entries.h"
#include "sip/constants.h"
#include "sipserver/digest_check.h"
#include "sipserver/digest_credentials.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"
#include "sipserver/sip_connection.h"
#include "sipserver/sip_ports.h"
#include "sipserver/trunk.h"

namespace {

// sdp_state of a leg whose offer is out.
constexpr int sdp_state_offer_sent = 3;

bool is_true(const str& s) { return s.equals_nocase("true"); }

// Setting max_ring_duration in seconds; not a number counts as 0.
int max_ring_duration() {
    str value = get_setting(s_max_ring_duration);
    return value.is_integer() ? value.to_int() : 0;
}

// Read once for the life of the process (again only while it is empty).
str routing_setting;

bool sip_routing_logged() {
    if (routing_setting.empty()) routing_setting = get_setting(s_log_sip_routing);
    return routing_setting == "true";
}

// The anonymous address of RFC 3323 with the tag of the given address.
sip_address anonymous_with_tag(const sip_address& from) {
    sip_address a(c_anonymous_invalid);
    a.set_tag(from.tag());
    return a;
}

sip_address identity_with_tag(const str& identity, const sip_address& from) {
    sip_address a(identity);
    a.set_tag(from.tag());
    return a;
}

// A contact URI on the address: "sip:" host (IPv6 in brackets), port and
// transport "udp".
sip_uri uri_on_address(const ip_address& a) {
    sip_uri u;
    u.set_scheme(c_sip);
    u.set_host(ip_to_text(a.address, true));
    u.set_port(str::format("%d", a.port));
    u.set_param(c_transport, str("udp"));
    return u;
}

bool has_address(const ip_address& a) { return !a.address.empty() && a.port != 0; }

// The value of a parameter in a comma-separated parameter list such as
// Authentication-Info ("nextnonce=\"abc\", qop=auth"); empty when absent.
str list_param(const str& list, const char* name) {
    std::vector<str> items;
    split_value_list(items, list);
    for (const str& item : items) {
        int eq = item.find("=");
        if (eq < 0) continue;
        if (!item.left(eq).trim(str::lws).equals_nocase(name)) continue;
        return item.substr(eq + 1).trim(str::lws).trim('"');
    }
    return str();
}

}  // namespace

// --- completing and sending a request --------------------------------------------

void call_port::send_request(sip_packet& request) {
    // 1. Identity and privacy.
    const bool has_identity = !identity.empty();
    if (privacy_style.equals_nocase("true") || privacy_style.equals_nocase(c_rpi)) {
        if (has_identity) {
            sip_address rpi = request.from;
            rpi.set_tag(str());
            rpi.add_param(c_party, inbound ? c_party_called : c_party_calling);
            rpi.add_param(c_screen, c_screen_yes);
            if (privacy) rpi.add_param(c_privacy, c_privacy_full);
            request.add_header(c_remote_party_id, rpi.print_name_addr());
            request.from = identity_with_tag(identity, request.from);
        }
    } else if (privacy_style.equals_nocase(c_nohide)) {
        if (has_identity) request.add_header(c_preferred_identity, identity);
        if (privacy) request.add_header(c_hprivacy, str("id"));
    } else if (privacy_style.equals_nocase("false")) {
        if (has_identity) request.from = identity_with_tag(identity, request.from);
        if (privacy) request.from = anonymous_with_tag(request.from);
    } else {
        if (has_identity)
            request.add_header(privacy_style.equals_nocase(c_rfc3325) ? c_preferred_identity : c_asserted_identity,
                               identity);
        if (privacy) {
            request.add_header(c_hprivacy, str("id"));
            request.from = anonymous_with_tag(request.from);
        }
    }

    // 2. Charging vector.
    if (!icid_value.empty() && !orig_ioi.empty())
        request.add_header(c_charging_vector,
                           str::format("icid-value=%s;icid-generated-at={x-pre-adr};orig-ioi=%s", icid_value, orig_ioi));

    // 3. The route set of the To tag; an ACK falls back to the set of the
    // dialog before the remote tag was known.
    const bool is_ack = request.first_token == m_ack;
    bool initiating = request.to.tag().empty();
    auto set = route_sets.find(request.to.tag());
    if (set == route_sets.end() && is_ack) {
        set = route_sets.find(str());
        initiating = true;
    }
    if (set == route_sets.end() || set->second.routes.empty()) return;

    // 4. Request URI and Route headers.
    const std::vector<sip_address>& routes = set->second.routes;
    request.route.clear();
    request.strict_route = false;
    if (routes.size() == 1) {
        request.request_uri = routes.front().uri();
    } else if (routes.front().uri().has_param(c_lr)) {
        request.route.assign(routes.begin(), routes.end() - 1);
        request.request_uri = routes.back().uri();
    } else {
        request.request_uri = routes.front().uri();
        request.route.assign(routes.begin() + 1, routes.end());
        request.strict_route = true;
    }

    // 5. Contact.
    if (request.first_token != m_cancel) {
        str from_user = request.from.uri().get_user();
        int at = credential_user.find("@");
        str user;
        if (at >= 0 && at + 1 < credential_user.length())
            user = from_user;
        else
            user = credential_user.empty() ? from_user : credential_user;
        set_contact(request, user);
    }

    // 6. Destination and transport.
    if (initiating || flow_bound) request.outbound_proxy = outbound_proxy;
    request.socket_name = local_socket;
    request.auth_user = credential_user;
    request.auth_pass = credential_password;
    request.call_port_index = index;

    // 7. Credentials from the challenge a request of the leg answered.
    if (!digest.header.empty()) {
        str value = build_call_authorization(*this, request.first_token, request.request_uri.print());
        if (!value.empty()) request.add_header(digest.header, value);
    }

    // 8. The open requests.
    if (request.first_token == m_invite) {
        if (!last_invite_sent.call_id.empty())
            log_sip(5, str::format("Call %s: Last INVITE request not finished", call_id));
        last_invite_sent = request;
    } else if (!is_ack) {
        if (!last_request_sent.call_id.empty())
            log_sip(5, str::format("Call %s: Last request not finished", call_id));
        last_request_sent = request;
    }

    // 9. Via and the CSeq number come with sending.
    leg_send_packet(request);
}

void call_port::set_contact(sip_packet& message, const str& user) {
    sip_uri uri = contact_uri;
    uri.set_user(user);
    message.contact.clear();
    message.add_contact(str("<") + uri.print() + ">");
}

void call_port::set_default_contact() {
    if (!local_socket.empty()) {
        contact_uri = make_socket_uri(local_socket);
        return;
    }
    sip_uri uri;
    uri.set_scheme(c_sip);
    uri.set_host(str("{x-pre-adr}"));
    uri.set_port(str("{x-pre-port}"));
    uri.set_param(c_transport, str("{x-pre-trans}"));
    contact_uri = uri;
}

// --- trunk binding and route sets ------------------------------------------------

void call_port::set_trunk(const str& name) {
    trunk_name = name;
    if (name.empty()) {
        contact_address = ip_address();
        icid_value = str();
        orig_ioi = str();
        set_default_contact();
        invite_timeout = (uint32_t)(max_ring_duration() + 32);
        tone_detection = 0;
        dtmf_to_rfc4733 = 0;
        uint8_t symmetric = is_true(get_setting(s_symmetrical_rtp)) ? 1 : 0;
        if (symmetric != symmetric_rtp) {
            symmetric_rtp = symmetric;
            leg_update_rtp_destination(*this);
        }
        return;
    }
    if (name == "lo") {
        if (has_address(contact_address))
            contact_uri = uri_on_address(contact_address);
        else
            set_default_contact();
        return;
    }
    auto it = srvtrunks.find(name);
    if (it == srvtrunks.end()) return;
    const trunk& t = it->second;
    // The address the trunk's registration announces; unknown while the
    // trunk has not learned how it is seen from outside.
    const ip_address& mapped = t.mapped_address;
    bool any = mapped.address.empty() || mapped.port == 0 || mapped.address == c_0_0_0_0 ||
               mapped.address == c_0000000000000000;
    contact_address = any ? ip_address() : mapped;
    icid_value = t.icid_value;
    orig_ioi = t.first_domain;
    if (t.rfc_rtp) symmetric_rtp = 0;
    tone_detection = t.analog_trunk ? 1 : 0;
    dtmf_to_rfc4733 = t.dtmf ? 1 : 0;
    if (has_address(contact_address))
        contact_uri = uri_on_address(contact_address);
    else
        set_default_contact();
}

void call_port::store_route_set(const sip_packet& message) {
    if (message.contact.empty()) return;
    str key;
    if (message.is_request) {
        key = message.from.tag();
        route_set& set = route_sets[key];
        set.routes = message.record_route;
        set.routes.push_back(message.contact[0]);
        set.fixed = true;
    } else {
        if (message.status >= 300) return;
        key = message.to.tag();
        route_set& set = route_sets[key];
        if (!set.fixed) {
            set.routes.assign(message.record_route.rbegin(), message.record_route.rend());
            set.routes.push_back(message.contact[0]);
            if (message.status >= 200) set.fixed = true;
        }
    }
    trace_route_set(key);
}

void call_port::set_route(const std::vector<sip_address>& route, const str& proxy, const str& registration) {
    route_sets[str()].routes = route;
    outbound_proxy = proxy;
    auto reg = registration.empty() ? reg_ins.end() : reg_ins.find(registration);
    if (reg != reg_ins.end()) {
        const reg_in& r = reg->second;
        if (peer_user_agent.empty()) peer_user_agent = r.user_agent;
        if (r.use_flow) {
            local_socket = r.socket_name;
            bool open = r.transport == transport_udp ||
                        sip_connections.find(address_to_text(r.source)) != sip_connections.end();
            if (open) {
                outbound_proxy = str::format("sip:%s;transport=%s", address_to_text(r.source),
                                             transport_name(r.transport));
                flow_bound = 1;
                log_sip(9, str::format("Using outbound proxy %s because of flow-label", outbound_proxy));
            }
        }
    }
    trace_route_set(str());
}

void call_port::trace_route_set(const str& tag) {
    if (!sip_routing_logged() || !log_enabled(LOG_SIP, 5)) return;
    str text;
    for (const auto& entry : route_sets) {
        text += entry.first.empty() ? str("Route:") : str::format("Route %s:", entry.first);
        bool first = true;
        for (const sip_address& a : entry.second.routes) {
            if (!first) text += ",";
            first = false;
            text += " ";
            text += a.print_name_addr();
        }
        if (entry.second.fixed) text += " (fixed)";
        text += "\r\n";
    }
    if (!outbound_proxy.empty()) text += str::format("Outbound Proxy: %s\r\n", outbound_proxy);
    str title = tag.empty() ? str::format("Route Set for %s:", call_id)
                            : str::format("Route Set for %s (tag=%s):", call_id, tag);
    write_log(LOG_SIP, 5, title, text);
}

// --- the INVITE --------------------------------------------------------------------

void add_ringtone_header(sip_packet& message, const str& name, const str& user_agent) {
    auto tones = ringtone_entries.get();
    auto entry = tones->find(name);
    if (entry != tones->end()) {
        for (const ringtone_vendor& v : entry->second.vendors) {
            if (!v.ua.empty() && regex_match_list(user_agent, v.ua, true).empty()) continue;
            if (v.value.empty()) return;
            std::map<str, str> variables;
            variables[str("from-uri")] = message.from.uri().print();
            variables[str("to-uri")] = message.to.uri().print();
            str value = expand_template(v.value, variables);
            const str& header = v.kind == 1 ? c_call_info : v.kind == 2 ? c_answer_mode : c_alert_info;
            message.add_header(header, value);
            return;
        }
    }
    log_sip(3, str::format("Could not find ringtone %s", name));
}

void call_port::send_invite() {
    sip_packet invite(m_invite, local_party, remote_party, call_id, m_invite);
    sdp_state = sdp_state_offer_sent;
    ::mark_sdp_kind(local_sdp, true);
    invite.sdps.push_back(local_sdp);
    stamp_sdp_version(invite.sdps.back());
    invite.content_type = c_application_sdp;

    invite.add_header(c_supported, c_supported_list);
    invite.add_header(c_allow_events, c_allow_events_list);
    invite.add_header(c_allow, c_allow_list);
    invite.add_header(c_accept, c_application_sdp);
    str agent = server_user_agent();
    if (!agent.empty()) invite.add_header(c_user_agent, agent);
    if (!alert_info.empty()) add_ringtone_header(invite, alert_info, peer_user_agent);
    if (!diversion.empty() && (trunk_name.empty() || accept_redirect)) invite.add_header(c_diversion, diversion);
    if (!related_call_id.empty()) invite.add_header(c_related_call, related_call_id);
    if (!picture.empty()) invite.add_header(c_call_info, str::format("<%s>;purpose=icon", picture));

    invite_pending = 1;
    int ring = max_ring_duration();
    if (!invite_done && ring >= 1)
        ring_timer.start(sip_thread_queue, rtimestamp::from_seconds(ring), callback(cancel_timeout_proc, index));

    invite.timeout = (int)invite_timeout;
    invite_timeout = 0;
    invite_done = 1;
    send_request(invite);
}

// --- responses ------------------------------------------------------------------------

void call_port::receive_response(sip_packet& response) {
    const int status = response.status;
    if (status >= 200 && response.cseq_method == m_invite) own_reinvite_open = 0;
    // 1. The first ringing or answering response.
    if (status >= 180 && status <= 299 && service_access_result == "NR") {
        request_delay = (int32_t)rtimestamp::now().ms_since(invite_time);
        service_access_result = str("RG");
        if (!trunk_name.empty() && trunk_name != "0") {
            service_access_failures = get_service_access_fail_count(trunk_name);
            reset_service_access_fail_count(trunk_name);
        }
    }
    // 2. The INVITE got no response at all. After a transport failure
    // nothing listens there to take a CANCEL (the failure still counts
    // against a trunk's service access).
    if (status >= 300 && response.timed_out && response.cseq_method == m_invite) {
        if (status == 503) invite_pending = 0;
        send_cancel();
    }
    // 3. A final response closes the open request of its method.
    if (status >= 200) {
        if (!last_request_sent.call_id.empty() && response.cseq_method == last_request_sent.cseq_method) {
            log_sip(7, str::format("Call %s: Clear last request", call_id));
            last_request_sent = sip_packet();
        } else if (!last_invite_sent.call_id.empty() && response.cseq_method == last_invite_sent.cseq_method) {
            log_sip(7, str::format("Call %s: Clear last INVITE", call_id));
            last_invite_sent = sip_packet();
        } else {
            log_sip(8, str::format("Call %s: Response does not correspond to open request", call_id));
        }
    }
    // 4, 5. The answer to the leg's offer, and what the peer supports.
    // A refusal carries no description, but a refused offer that this leg
    // relayed for the other leg goes back to that leg's open INVITE.
    if (!response.sdps.empty() || (status >= 300 && relay_mode == 2)) process_sdp(response);
    learn_peer_capabilities(response);
    // 6. A next nonce for the leg's next credentials.
    str info = response.get_header(c_authentication_info);
    if (!info.empty()) {
        str next = list_param(info, "nextnonce");
        if (!next.empty()) digest.nonce = next;
    }
    // 7.
    if (response.cseq_method == m_invite)
        receive_invite_response(response);
    else
        clear_open_request();
}

void call_port::clear_open_request() { last_request_sent = sip_packet(); }

void call_port::receive_invite_response(sip_packet& response) {
    const int status = response.status;
    const str to_tag = response.to.tag();
    store_route_set(response);

    // Reliable provisional responses get their PRACK.
    std::vector<str> require;
    split_value_list(require, response.get_header(c_require));
    for (const str& item : require) {
        if (item == c_100rel) {
            send_prack(to_tag, str::format("%s %u %s", response.get_header(c_rseq), response.cseq,
                                           response.cseq_method));
            break;
        }
    }

    if (status >= 200 && status <= 299) {
        ring_timer.cancel();
        if (disconnecting) {
            log_sip(7, str::format("Call %s disconnected, sending BYE", call_id));
            send_ack(response, to_tag);
            send_bye(to_tag);
        } else {
            connected_time = rtimestamp::now();
            remote_party.set_tag(to_tag);
            send_ack(response, to_tag);
            if (secure && remote_key.empty()) {
                send_bye(to_tag);
                log_media(5, str("Did not receive a SRTP key, sending 415 Unsupported Media Type"));
                ctrl_dialog_response(index, 415, str("Unsupported Media Type"), response.cseq, response.cseq_method,
                                     str(), str(), false);
            }
            log_media(7, str("Determine pass-through mode after receiving response"));
            update_passthrough_mode();
            for (int d : std::set<int>(rtp_destinations))
                if (call_port* other = used_call_port(d)) other->update_passthrough_mode();
        }
        invite_pending = 0;
    } else if (status >= 300) {
        if (!response.timed_out) send_error_ack(response, to_tag);
        invite_pending = 0;
        if (accept_redirect && response.contact.size() == 1 && status < 400) {
            log_sip(5, str("Redirecting call"));
            // 299 keeps the SIP server from ending the leg.
            response.status = 299;
            route_set& set = route_sets[str()];
            set.routes.assign(1, sip_address(response.contact[0].uri()));
            trace_route_set(str());
            outbound_proxy = str();
            send_invite();
            return;
        }
    }

    str redirect = response.contact.size() == 1 ? response.contact[0].print() : str();
    ctrl_dialog_response(index, status, response.reason, response.cseq, response.cseq_method,
                         remote_sdp.audio_direction(), redirect, !response.sdps.empty() || !response.bodies.empty());
}

// --- ACK, CANCEL, PRACK and BYE -----------------------------------------------------

void call_port::send_ack(const sip_packet& response, const str& tag) {
    remote_party.set_tag(tag);
    sip_packet ack(m_ack, response.from, response.to, call_id, m_ack);
    send_request(ack);
}

void call_port::send_error_ack(const sip_packet& response, const str& tag) {
    sip_packet ack(m_ack, response.from, response.to, call_id, m_ack);
    if (!tag.empty() && ack.to.tag().empty()) ack.to.set_tag(tag);
    ack.invite_ack = true;
    send_request(ack);
}

void call_port::send_cancel() {
    if (!trunk_name.empty() && request_delay < 0) increase_service_access_fail_count(trunk_name);
    if (!invite_pending) return;
    sip_address to = remote_party;
    to.set_tag(str());
    sip_packet cancel(m_cancel, local_party, to, call_id, m_cancel);
    if (completed_elsewhere) cancel.add_header(c_reason, str("SIP;cause=200;text=\"Call completed elsewhere\""));
    send_request(cancel);
}

void call_port::send_prack(const str& tag, const str& rack) {
    sip_address to = remote_party;
    to.set_tag(tag);
    sip_packet prack(m_prack, local_party, to, call_id, m_prack);
    prack.add_header(c_rack, rack);
    remote_party.set_tag(tag);
    send_request(prack);
}

void call_port::send_bye(const str& tag) {
    sip_packet bye(m_bye, local_party, remote_party, call_id, m_bye);
    if (!bye_reason.empty()) bye.add_header(c_reason, bye_reason);
    bye_time = rtimestamp::now();
    send_request(bye);
    remote_party.set_tag(tag);
}

// --- the end of a leg --------------------------------------------------------------------

void call_port::disconnect(const str& reason) {
    if (disconnecting) return;
    disconnecting = 1;
    hangup_reason = reason;
    disconnect_reason = str("OR");
    // An inbound leg whose first INVITE has no final answer yet answers it, also
    // when the answer itself failed after the connect time was set (no
    // common codec): a BYE would leave the caller's INVITE unanswered.
    // A state code that is not final (0 or provisional) becomes 480.
    // (No final response has gone out yet: a re-INVITE of an answered call
    // is not the first INVITE, and that call ends with a BYE.)
    const bool invite_open = inbound && !is_empty_packet(last_invite_received) && last_final_code < 200;
    if (invite_open) {
        if (state_code >= 300)
            answer_invite(state_code, state_reason);
        else
            answer_invite(480, c_temporarily_unavailable);
    } else if (connected_time != rtimestamp()) {
        send_bye(remote_party.tag());
    } else if (!inbound) {
        send_cancel();
    }
    leg_send_rtcp_bye(*this, str("Disconnect Call"));
    sending_active = 0;
    local_sdp.set_audio_direction(str("sendrecv"));
    media_watch = 0;
    set_rtp_timeout(8);
}

void call_port::cancel_timeout_proc(int slot) {
    call_port* leg = used_call_port(slot);
    if (leg) leg->disconnect(hangup_reason_timeout);
}

void call_port::on_request_timeout(int slot) {
    call_port* leg = used_call_port(slot);
    if (!leg) return;
    leg->hangup_reason = hangup_reason_timeout;
    leg->disconnect_reason = str("OR");
    str report = leg->build_vq_report();
    ctrl_dialog_hangup(slot, leg->hangup_reason, report);
    release_call_port(slot);
}

// --- SIP timing metrics ----------------------------------------------------------------

void call_port::reset_sip_metrics() {
    invite_time = rtimestamp();
    bye_time = rtimestamp();
    request_delay = -1;
    disconnect_delay = -1;
    service_access_failures = -1;
    service_access_result = str();
    disconnect_reason = str();
}

void call_port::record_response_delay() {
    if (bye_time != rtimestamp()) disconnect_delay = (int32_t)rtimestamp::now().ms_since(bye_time);
}

// --- what the transaction layer asks of a leg ----------------------------------------------

bool call_port_connected(int slot) {
    call_port* leg = used_call_port(slot);
    return leg && leg->connected_time != rtimestamp();
}

void call_port_on_request_timeout(int slot) { call_port::on_request_timeout(slot); }

void call_port_disconnect(int slot, const str& reason) {
    if (call_port* leg = used_call_port(slot)) leg->disconnect(reason);
}

// --- what the incoming side of the dialog asks of the sending side -------------------

void leg_send_request(call_port& leg, sip_packet& request) { leg.send_request(request); }

void leg_send_invite(call_port& leg) { leg.send_invite(); }

void leg_send_bye(call_port& leg, const str& remote_tag) { leg.send_bye(remote_tag); }

void leg_disconnect(call_port& leg, const str& reason) { leg.disconnect(reason); }

void leg_set_route(call_port& leg, const std::vector<sip_address>& list, const str& outbound_proxy,
                   const str& registration) {
    leg.set_route(list, outbound_proxy, registration);
}

void leg_set_rtp_timeout(call_port& leg, int seconds) { leg.set_rtp_timeout(seconds > 0 ? (uint32_t)seconds : 0); }
