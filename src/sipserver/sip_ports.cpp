/*
 * Keeps the server's SIP sockets in step with the port settings and sends outgoing messages
 * through them. Opening compares the settings with those applied last, closes everything on a
 * difference, gets the network thread off the old descriptors and binds the new list, UDP first,
 * then TCP and TLS. Senders refer to a socket by its name: a UDP name leads to the port table,
 * another name to the connection table, and a tunnel prefix wraps the message before it takes the
 * connection path. The tables are shared with the network thread, so callers need srv_run_mutex.
 */
#include "sipserver/sip_ports.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/process_options.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/log.h"
#include "sip/constants.h"
#include "sip/tunnel_packet.h"
#include "sipserver/bind_addresses.h"
#include "sipserver/sip_connection.h"

std::map<str, UDP> sip_udp_ports;
std::map<str, sip_listen_entry> sip_tcp_ports;
unsigned sip_transmit = 0;

namespace {

// The settings applied last; empty before the first open.
str applied_udp, applied_tcp, applied_tls;
bool applied_once = false;
// Neither counter goes back on a reopen or reset, so a name is not reused: if two UDP ports took 1
// and 2, the next one opened gets 3, and a name kept from before finds no entry.
int udp_port_counter = 0;
int tcp_port_counter = 0;

const str sip_multicast_group("\xe0\x00\x01\x4b", 4);   // 224.0.1.75

void log0(const str& text) {
    if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, text, str::null);
}

// Address bytes and port of one "address/port" bind text.
void split_bind_address(const str& text, str& address, int& port) {
    int slash = text.find("/");
    address = parse_ip_address(slash < 0 ? text : text.left(slash));
    port = slash < 0 ? 0 : text.substr(slash + 1).to_int();
}

// A SIP port that cannot be opened at start-up stops the process: running
// without the port the administrator asked for would look alive and take
// no calls.
void fatal_port_failure(const str& message) {
    log0(message);
    // With check_ports off the failure is only logged, and the caller goes on to drop the entry
    // that has no descriptor.
    if (!check_ports) return;
    write_file(message, str("pbx_startup_err.txt"));
    log_flush();
    exit(1);
}

}  // namespace

void open_sip_ports() {
    str udp = get_setting(s_ip_sip_udp_port);
    str tcp = get_setting(s_ip_sip_tcp_port);
    str tls = get_setting(s_ip_sip_tls_port);
    // applied_once is needed because three empty settings would equal the initial values and the
    // first open would be skipped.
    if (applied_once && udp == applied_udp && tcp == applied_tcp && tls == applied_tls) return;
    // Recorded before binding, so a port that fails is not tried again by later calls until one of
    // the lists changes or reset_sip_ports runs.
    applied_once = true;
    applied_udp = udp;
    applied_tcp = tcp;
    applied_tls = tls;

    bool something_open = !sip_udp_ports.empty() || !sip_tcp_ports.empty();
    // A datagram this thread kept holds its socket open, and so its port.
    udp_flush_held_sends();
    sip_udp_ports.clear();
    sip_tcp_ports.clear();
    if (something_open) {
        // The network thread may still wait on the old descriptors (which
        // keeps them bound); get it out of its wait before binding again.
        wake_sip_network_thread();
        // Leaving poll() takes no lock, so this short pause works even while the caller holds
        // srv_run_mutex.
        usleep(2000);
    }

    std::vector<str> binds;
    make_bind_addresses(udp, binds);
    str tos = get_setting(s_tos_sip);
    bool multicast = get_setting(s_sip_mcast_net) != "false";
    for (const str& b : binds) {
        str address;
        int port;
        split_bind_address(b, address, port);
        if (port < 1 || port > 65535) {
            log0(str::format("SIP: UDP port number %d is invalid, taking %d instead", port, 5060));
            port = 5060;
        }
        str name = str::format("%s:%d", c_udp, ++udp_port_counter);
        // The socket is opened in place in the table, so a failed open leaves an entry that must
        // be erased below.
        UDP& socket = sip_udp_ports[name];
        if (!socket.open(port, address, true)) {
            fatal_port_failure(
                str::format("FATAL: Could not open UDP port %s:%d for SIP", ip_to_text(address, true), port));
        } else {
            socket.set_tos(tos);
            // The group is an IPv4 address, so sockets bound to a 16-byte address do not join it.
            if (address.length() != 16 && multicast) socket.join_multicast_group(sip_multicast_group);
        }
        if (socket.get_socket() < 0) sip_udp_ports.erase(name);
    }

    open_sip_tcp_ports(tcp, false);
    open_sip_tcp_ports(tls, true);
    // This second wake-up makes the network thread rebuild its watch list with the new
    // descriptors.
    wake_sip_network_thread();
}

void open_sip_tcp_ports(const str& list, bool tls) {
    std::vector<str> binds;
    make_bind_addresses(list, binds);
    const int fallback = tls ? 5061 : 5060;
    for (const str& b : binds) {
        str address;
        int port;
        split_bind_address(b, address, port);
        if (port < 1 || port > 65535) {
            log0(str::format("SIP: Port number %d is invalid, taking %d instead", port, fallback));
            port = fallback;
        }
        // TCP and TLS entries share one counter and one table; only the tls flag tells them apart.
        str name(++tcp_port_counter, 0);
        sip_listen_entry& entry = sip_tcp_ports[name];
        entry.tls = tls;
        if (!TCP::listen(entry.socket, port, address))
            fatal_port_failure(str::format("FATAL: Could not open TCP port %d for SIP", port));
        if (entry.socket.get_socket() < 0) sip_tcp_ports.erase(name);
    }
}

// Forgetting the applied settings makes the next open_sip_ports bind again even when nothing
// changed.
void reset_sip_ports() {
    udp_flush_held_sends();
    sip_udp_ports.clear();
    sip_tcp_ports.clear();
    applied_once = false;
    applied_udp = applied_tcp = applied_tls = str();
    wake_sip_network_thread();
}

// Takes the first port in table order whose address family matches; a destination that is not 16
// bytes long counts as IPv4. The result is empty when no port fits.
str choose_udp_port(const str& destination) {
    bool v6 = destination.length() == 16;
    for (auto& p : sip_udp_ports)
        if ((p.second.get_local_address().length() == 16) == v6) return p.first;
    return str();
}

// Host and port stay placeholder texts. Only connections get a transport parameter, and an unknown
// name gives a URI with just the scheme.
sip_uri make_socket_uri(const str& socket_name) {
    sip_uri uri;
    uri.set_scheme(c_sip);
    auto placeholders = [&]() {
        uri.set_host(str("{x-pre-adr}"));
        uri.set_port(str("{x-pre-port}"));
    };
    if (socket_name.left(c_socket_tunnel.length()) == c_socket_tunnel ||
        sip_udp_ports.find(socket_name) != sip_udp_ports.end()) {
        placeholders();
        return uri;
    }
    auto c = sip_connections.find(socket_name);
    if (c != sip_connections.end()) {
        placeholders();
        uri.set_param(c_transport, c->second.tls ? c_tls : c_tcp);
        return uri;
    }
    if (log_enabled(LOG_SIP, 4)) write_log(LOG_SIP, 4, str::format("Socket %s not found", socket_name), str::null);
    return uri;
}

void send_on_socket(const str& socket_name, const ip_address& destination, const str& text, int transport) {
    auto u = sip_udp_ports.find(socket_name);
    if (u != sip_udp_ports.end()) {
        // A destination without a port is dropped silently and not counted.
        if (destination.port > 0) {
            u->second.set_destination(destination);
            // Kept until the sip_thread_queue worker lets go of
            // srv_run_mutex (run_sip_thread_queue holds its sends).
            u->second.send_or_hold(text);
            sip_transmit++;
        }
        return;
    }
    str name = socket_name;
    str bytes = text;
    // The rest of the name after the prefix is the connection that carries the tunnel; the real
    // destination travels inside the packet.
    if (socket_name.left(c_socket_tunnel.length()) == c_socket_tunnel) {
        tunnel_packet p;
        p.address = destination;
        p.payload = text;
        // Values other than 2 and 3 are sent as 1.
        p.transport = transport == 2 ? 2 : transport == 3 ? 3 : 1;
        bytes = p.encode();
        name = socket_name.substr(c_socket_tunnel.length());
    }
    auto c = sip_connections.find(name);
    if (c == sip_connections.end() || bytes.empty()) {
        if (log_enabled(LOG_SIP, 3))
            write_log(LOG_SIP, 3, str::format("Could not send on socket %s", socket_name), str::null);
        return;
    }
    c->second.send(bytes);
    // Counts messages handed to a socket, not deliveries.
    sip_transmit++;
}
