#include "sipserver/sip_receive.h"

#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "media/call_port_map.h"
#include "media/sip_trace.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/access_list.h"
#include "sipserver/registrar.h"
#include "sipserver/request_dispatch.h"
#include "sipserver/responses.h"
#include "sipserver/retransmission.h"
#include "sipserver/sip_ports.h"
#include "sipserver/stun_message.h"
#include "sipserver/trunk.h"
#include "sipserver/via_received.h"

unsigned sip_receive = 0;

namespace {

const str keep_alive_reason("Keep Alive");
const str keep_alive_event("keep-alive");
const str compact_event("o");

int transport_number(const str& transport) {
    if (transport == c_udp) return transport_udp;
    if (transport == c_tcp) return transport_tcp;
    if (transport == c_tls) return transport_tls;
    return transport_none;
}

// 200 "Keep Alive" straight back to the source on the socket the request
// came in on; no transaction is kept for it.
void answer_keep_alive(const sip_packet& request, const str& socket_name, const ip_address& source) {
    sip_packet response(200, keep_alive_reason, request);
    str text = response.print(source.address, request.transport);
    send_on_socket(socket_name, source, text, request.transport);
}

}  // namespace

void receive_sip_packet(const str& socket_name, const str& text, const ip_address& source, const str& transport) {
    if (text.length() <= 4) return;
    if (!is_address_allowed(source.address)) {
        if (log_enabled(LOG_SIP, 9))
            write_log(LOG_SIP, 9, str::format("Traffic from %s ignored", ip_to_text(source.address, true)), str::null);
        return;
    }

    sip_packet message(text);
    message.peer = source;
    message.transport = transport_number(transport);
    message.socket_name = socket_name;

    if (message.is_request) {
        const str& method = message.first_token;
        if (method != m_service && method != m_options && method != m_ping)
            report_authentication_result(rtimestamp::now(), source.address, false, str("sip"));
    }
    sip_receive++;

    if (message.is_request && !message.via.empty()) {
        if (message.first_token == m_notify && transport.equals_nocase(c_udp) &&
            message.get_header(c_event, compact_event).equals_nocase(keep_alive_event)) {
            answer_keep_alive(message, socket_name, source);
            return;
        }
        if (message.first_token == m_ping) {
            answer_keep_alive(message, socket_name, source);
            return;
        }
    }

    // For a request our tag is the To tag; for a response it is the From tag.
    const str& local_tag = message.is_request ? message.to.tag() : message.from.tag();
    const str& remote_tag = message.is_request ? message.from.tag() : message.to.tag();
    message.call_port_index = find_call_port_by_tags(message.call_id, local_tag, remote_tag);

    trace_sip_packet(message, str::format("%s:%s:%d", transport, ip_to_text(source.address, true), source.port),
                     str("Rx"), text);

    if (message_repetition(message)) {
        if (log_enabled(LOG_SIP, 9)) write_log(LOG_SIP, 9, str("Message repetition, packet dropped"), str::null);
        return;
    }

    if (!message.is_request) {
        travel_backward(message);
        return;
    }
    stamp_via_received(message, source);
    travel_forward(message, text);
}

void receive_stun_datagram(const str& port_name, const str& datagram, const ip_address& sender) {
    stun_message message(datagram);
    if (message.type == stun_binding_response) {
        str id = datagram.substr(4, stun_transaction_id_length);
        if (id.length() != stun_transaction_id_length) return;
        // Names first: a trunk's answer handler may change the trunk table.
        std::vector<str> names;
        for (auto& t : srvtrunks)
            if (t.second.stun_request.substr(4, stun_transaction_id_length) == id) names.push_back(t.first);
        for (const str& name : names) {
            auto t = srvtrunks.find(name);
            if (t != srvtrunks.end()) t->second.stun_answer(message);
        }
        return;
    }
    if (message.type != stun_binding_request) return;
    // Answered only for sources the access list lets in and only for a
    // well-formed request: the answer goes to the source address of a
    // datagram, which a sender can forge.
    if (!is_stun_binding_request(datagram) || !is_address_allowed(sender.address)) return;
    send_on_socket(port_name, sender, make_stun_binding_response(message, sender.address, sender.port), transport_udp);
}

void receive_sip_datagram(const str& port_name, const str& datagram, const ip_address& sender) {
    // An empty datagram carries nothing, and its source may be forged: it
    // is no report of a refused destination (the network thread reads
    // those from the socket's error queue) and moves nothing.
    if (datagram.empty()) return;
    unsigned first = datagram.at(0);
    if (datagram.length() > 7 && (first == 0x00 || first == 0x01)) {
        receive_stun_datagram(port_name, datagram, sender);
        return;
    }
    str message = get_complete_message(datagram);
    if (!message.empty()) {
        receive_sip_packet(port_name, message, sender, c_udp);
        return;
    }
    if (datagram.length() > 4 && log_enabled(LOG_SIP, 8))
        write_log(LOG_SIP, 8,
                  str::format("Illegal pdu(%s=%d): %s", address_to_text(sender), datagram.length(),
                              hex_encode(datagram.left(100), false)),
                  str::null);
}

namespace {

// The value of the first header line named name or compact (compact may be
// empty), from the raw text; bounded by the end of the header section.
str raw_header(const str& text, const char* name, const char* compact) {
    str rest = text;
    int first = rest.find("\n");
    if (first < 0) return str();
    rest = rest.substr(first + 1);
    for (int lines = 0; lines < 100 && !rest.empty(); lines++) {
        int end = rest.find("\n");
        str l = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? str() : rest.substr(end + 1);
        if (l.trim(str::lws).empty()) break;
        int colon = l.find(":");
        if (colon <= 0) continue;
        str field = l.left(colon).trim(str::lws);
        if (field.equals_nocase(name) || (compact && field.equals_nocase(compact)))
            return l.substr(colon + 1).trim(str::lws);
    }
    return str();
}

}  // namespace

bool is_priority_datagram(const str& datagram, const ip_address& sender) {
    if (datagram.length() < 8) return false;
    if (datagram.left(8) == str("SIP/2.0 ")) return true;
    str to = raw_header(datagram, "To", "t").to_lower();
    if (to.find(";tag=") >= 0 || to.find("; tag=") >= 0) return true;
    str call_id = raw_header(datagram, "Call-ID", "i");
    if (!call_id.empty()) {
        auto record = reg_ins.find(call_id);
        if (record != reg_ins.end() && record->second.accepted) return true;
    }
    return ipadr2regs.has_accepted(registration_transport_key(transport_udp, sender));
}
