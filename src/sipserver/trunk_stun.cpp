// The STUN client of a trunk: asks the trunk's STUN server how the
// exchange is seen from outside before the trunk registers.
#include "core/log.h"
#include "core/random.h"
#include "sipserver/destination.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/sip_ports.h"
#include "sipserver/stun_message.h"
#include "sipserver/trunk.h"

namespace {

constexpr int default_stun_port = 3478;
constexpr int max_stun_resends = 5;

void stun_log(int level, const str& text) {
    if (log_enabled(LOG_TRUNK, level)) write_log(LOG_TRUNK, level, text, str::null);
}

ip_address server_at(const str& address_text, int port) {
    str host = address_text;
    if (host.at(0) == '[' && host.at(host.length() - 1) == ']') host = host.substr(1, host.length() - 2);
    return ip_address(parse_ip_address(host), port > 0 && port < 65536 ? port : default_stun_port);
}

void send_stored_request(trunk& t) {
    send_on_socket(t.flow_socket, t.stun_server_address, t.stun_request,
                   t.flow_transport != 0 ? t.flow_transport : (int)transport_udp);
}

}  // namespace

void trunk::send_stun() {
    str host = host_of_address(stun_server);
    str port = port_of_address(stun_server);
    if (is_host_name(stun_server) && port.empty()) {
        str service = dns_services.canonical_name(str("_stun._udp.") + stun_server);
        str answer;
        if (!dns_services.lookup(service, dns_srv, answer)) {
            dns_services.resolve(service, dns_srv, callback(send_stun_callback, name));
            return;
        }
        std::vector<str> lines = answer.empty() ? std::vector<str>() : order_srv_records(answer);
        if (!lines.empty()) {
            str target = lines[0].word(2, ' ');
            int srv_port = lines[0].word(3, ' ').to_int();
            if (!is_host_name(target)) {
                send_stun_to(server_at(target, srv_port));
                return;
            }
            target = dns_services.canonical_name(target);
            str a;
            if (!dns_services.lookup(target, dns_a, a)) {
                dns_services.resolve(target, dns_a, callback(send_stun_callback, name));
                return;
            }
            if (!a.empty() && !is_host_name(a.word(0, ' '))) {
                send_stun_to(server_at(a.word(0, ' '), srv_port));
                return;
            }
        }
    }
    if (!host.empty() && !is_host_name(host)) {
        send_stun_to(server_at(host, port.to_int()));
        return;
    }
    if (!host.empty()) {
        host = dns_services.canonical_name(host);
        str a;
        if (!dns_services.lookup(host, dns_a, a)) {
            dns_services.resolve(host, dns_a, callback(send_stun_callback, name));
            return;
        }
        if (!a.empty() && !is_host_name(a.word(0, ' '))) {
            send_stun_to(server_at(a.word(0, ' '), port.to_int()));
            return;
        }
    }
    stun_log(4, str("Could not send STUN request"));
    discover_addresses();
}

void send_stun_callback(const str& trunk_name) {
    auto t = srvtrunks.find(trunk_name);
    if (t != srvtrunks.end()) t->second.send_stun();
}

void trunk::send_stun_to(const ip_address& server) {
    stun_message request(stun_binding_request, random_string(stun_transaction_id_length));
    request.set_attribute(stun_change_request, str('\0', 4));
    stun_request = request.encode();
    if (flow_socket.empty() && !sip_udp_ports.empty()) flow_socket = choose_udp_port(server.address);
    stun_server_address = server;
    send_stored_request(*this);
    stun_retries = 0;
    stun_timer.start(sip_thread_queue, rtimestamp::from_seconds(1), callback(resend_stun, name));
}

void resend_stun(const str& trunk_name) {
    auto it = srvtrunks.find(trunk_name);
    if (it == srvtrunks.end()) return;
    trunk& t = it->second;
    if (t.stun_retries < max_stun_resends) {
        send_stored_request(t);
        t.stun_retries++;
        t.stun_timer.start(sip_thread_queue, rtimestamp::from_seconds(1), callback(resend_stun, t.name));
        return;
    }
    stun_log(4, str::format("No answer from STUN server %s", address_to_text(t.stun_server_address)));
    t.stun_request = str();
    t.discover_addresses();
}

void trunk::stun_answer(const stun_message& message) {
    // Every sending of the request may be answered, and an answer can be
    // forged: only the first answer while the request is out moves the
    // cycle on, so one cycle sends one REGISTER.
    if (!stun_timer.is_running()) {
        stun_log(8, str::format("STUN: late answer for trunk %s ignored", name));
        return;
    }
    str address;
    int port = 0;
    if (extract_stun_address(message.get_attribute(stun_mapped_address), address, port))
        mapped_address = ip_address(address, port);
    stun_timer.cancel();
    stun_request = str();
    discover_addresses();
}
