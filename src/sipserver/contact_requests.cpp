// The exchange's own requests to registered devices (NOTIFY, MESSAGE,
// REFER): built from the registration record and sent along its route set,
// through the device's NAT binding or outbound flow when the record says so.
#include "core/log.h"
#include "core/random.h"
#include "sip/constants.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"

namespace {

const str placeholder_contact("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
const str notify_call_id_suffix("@pbx");

}  // namespace

void reg_in::send_request(sip_packet& request) {
    if (route_set.empty()) {
        log_sip(5, str("Empty Route set, not sending NOTIFY"));
        return;
    }
    request.route.assign(route_set.begin(), route_set.end());
    if (request.route.front().uri().has_param(c_lr)) {
        // Loose routing: the Contact is the target, the Path or
        // Record-Route hops stay in Route.
        request.request_uri = request.route.back().uri();
        request.route.pop_back();
        request.strict_route = false;
    } else {
        request.request_uri = request.route.front().uri();
        request.route.erase(request.route.begin());
        request.strict_route = true;
    }
    if (use_flow) {
        // The device's NAT binding or outbound flow, whatever its Contact says.
        request.outbound_proxy = str::format("sip:%s;transport=%s", address_to_text(source), transport_name(transport));
        log_sip(9, str::format("Using outbound proxy %s because of flow-label", request.outbound_proxy));
    }
    request.socket_name = socket_name;
    request.auth_user = auth_user;
    request.auth_pass = auth_password;
    send_registrar_message(request);
}

void reg_in::send_message(const str& method, const str& to_text, const str& from_text, const str& message_call_id,
                          const str& content_type, const str& body, const std::map<str, str>& extra_headers) {
    sip_packet request(method, sip_address(from_text), sip_address(to_text), message_call_id, method);
    if (request.from.tag().empty()) request.from.set_tag(str(random_number(), 0));
    for (const auto& header : extra_headers) request.add_header(header.first, header.second);
    request.add_contact(placeholder_contact);
    request.content_type = content_type;
    if (!body.empty()) request.bodies.push_back(body);
    request.auth_user = auth_user;
    request.auth_pass = auth_password;
    send_request(request);
}

void reg_in::send_notify(const str& package, const str& content_type, const str& body) {
    const bool own_subscription = package == event;
    str notify_call_id;
    if (own_subscription) {
        notify_call_id = call_id;
    } else {
        auto known = notify_call_ids.find(package);
        if (known == notify_call_ids.end())
            known = notify_call_ids.emplace(package, random_string(8) + notify_call_id_suffix).first;
        notify_call_id = known->second;
    }
    init_dialog_cseq(notify_call_id, to.tag());

    sip_packet request(m_notify, to, from, notify_call_id, m_notify);
    request.add_contact(placeholder_contact);
    request.add_header(c_event, package);
    request.content_type = content_type;
    if (!body.empty()) request.bodies.push_back(body);
    if (own_subscription && expiry_timer.is_running()) {
        request.add_header(c_subscription_state,
                           c_subscription_state_active + str(expiry_timer.remaining_seconds(), 0));
    } else {
        request.add_header(c_subscription_state, c_subscription_state_terminated);
        request.to.set_tag(str());
    }
    request.auth_user = auth_user;
    request.auth_pass = auth_password;
    send_request(request);
}
