// The connection record, its framing of the byte stream, and accepting.
#include "sipserver/sip_connection.h"

#include <sys/socket.h>

#include "core/log.h"
#include "core/mutex.h"
#include "core/text.h"
#include "link/server_notices.h"
#include "security/x509.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sip/tunnel_packet.h"
#include "sipserver/server_threads.h"
#include "sipserver/registrar.h"
#include "core/server_lock.h"
#include "sipserver/sip_ports.h"
#include "sipserver/sip_receive.h"
#include "sipserver/stun_message.h"

std::map<str, sip_connection> sip_connections;
std::map<int, str> sip_threads;
int sip_thread_number = 0;
int max_sip_threads = 100;
std::atomic<int> sip_connection::objects{0};

namespace {

connection_receiver receiver = receive_sip_packet;

bool is_keep_alive_byte(unsigned b) { return b == ' ' || b == '\r' || b == '\n'; }

}  // namespace

connection_receiver set_connection_receiver(connection_receiver r) {
    connection_receiver old = receiver;
    receiver = r ? r : receive_sip_packet;
    return old;
}

// A copy starts with the idle time-out of a new connection: only the code
// that owns the table entry raises it.
sip_connection::sip_connection(const sip_connection& o)
    : key(o.key),
      receive_buffer(o.receive_buffer),
      endpoint(o.endpoint),
      tls(o.tls),
      socket(o.socket),
      registrations(o.registrations),
      last_unit(o.last_unit),
      outbound(o.outbound),
      thread(o.thread) {
    objects++;
}

sip_connection& sip_connection::operator=(const sip_connection& o) {
    if (this == &o) return *this;
    key = o.key;
    receive_buffer = o.receive_buffer;
    endpoint = o.endpoint;
    tls = o.tls;
    socket = o.socket;
    idle_timeout = 8;
    registrations = o.registrations;
    last_unit = o.last_unit;
    outbound = o.outbound;
    thread = o.thread;
    return *this;
}

sip_connection* find_sip_connection(const str& key, int thread) {
    assert_locked(srv_run_mutex, "sip_connections");
    auto it = sip_connections.find(key);
    if (it == sip_connections.end()) return nullptr;
    if (thread != 0 && it->second.thread != thread) return nullptr;
    return &it->second;
}

bool sip_connection::send_raw(const str& bytes) { return socket.send(bytes); }

bool sip_connection::send(const str& bytes) {
    if (!tls) return send_raw(bytes);
    str records = endpoint.write(bytes);
    // Before the handshake is done the endpoint keeps the plaintext.
    if (records.empty()) return true;
    return send_raw(records);
}

str sip_connection::read_tls(const str& bytes) {
    str plaintext = endpoint.read(bytes);
    str records = endpoint.write(str());
    if (!records.empty()) send_raw(records);
    if (endpoint.has_rejected_certificate()) report_rejected_certificate();
    return plaintext;
}

void sip_connection::report_rejected_certificate() {
    certificate cert(certificate::c_default, endpoint.get_rejected_certificate());
    str type = endpoint.is_server() ? certificate::c_rejected_client : certificate::c_rejected_server;
    // The common name is the subject as people read it; the raw Name is DER.
    ctrl_report_rejected_certificate(cert.common_name, type, cert);
}

void sip_connection::answer_stun(const str& bytes) {
    stun_message message(bytes);
    if (message.type != stun_binding_request) {
        if (log_enabled(LOG_SIP, 8)) log_always(LOG_SIP, 8, str::format("STUN: Type %d not handled", message.type));
        return;
    }
    ip_address peer = socket.get_peer_address();
    send(make_stun_binding_response(message, peer.address, peer.port));
}

void sip_connection::receive_tunnel_packet(const tunnel_packet& packet) {
    const char* transport;
    switch (packet.transport) {
    case 1: transport = "udp"; break;
    case 2: transport = "tcp"; break;
    case 3: transport = "tls"; break;
    default:
        if (log_enabled(LOG_GENERAL, 1)) write_log(LOG_GENERAL, 1, str("Unhandled tunnel protocol"), str::null);
        return;
    }
    // An empty tunnelled datagram carries nothing to parse, as an empty UDP
    // datagram does not.
    if (packet.payload.empty()) return;
    str name = c_socket_tunnel;
    name += key;
    receiver(name, packet.payload, packet.address, str(transport));
}

connection_state sip_connection::receive(const str& plaintext) {
    // Units may end the connection or replace its entry: work from the key
    // and thread number, never from `this` after a delivery.
    const str my_key = key;
    const int my_thread = thread;
    receive_buffer += plaintext;
    sip_connection* c = this;
    for (;;) {
        str& buffer = c->receive_buffer;
        if (buffer.empty()) return connection_open;

        // Keep-alive blanks; with the outbound mark the run goes back as it
        // came once it ends.
        int run = 0;
        while (run < buffer.length() && is_keep_alive_byte(buffer.at(run))) run++;
        if (run > 0) {
            str blanks = buffer.left(run);
            buffer = buffer.substr(run);
            c->last_unit = rtimestamp::now();
            if (c->outbound) c->send(blanks);
            if (buffer.empty()) return connection_open;
        }

        unsigned first = buffer.at(0);
        if (buffer.length() >= stun_header_length && (first == 0x00 || first == 0x01) && buffer.at(1) != 0x00) {
            int total = stun_header_length + (int)(buffer.at(2) * 256 + buffer.at(3));
            if (buffer.length() < total) return connection_open;
            str message = buffer.left(total);
            buffer = buffer.substr(total);
            c->last_unit = rtimestamp::now();
            c->answer_stun(message);
            c = find_sip_connection(my_key, my_thread);
            if (!c) return connection_gone;
            continue;
        }

        if (tunnel_packet::has_magic(buffer)) {
            while (tunnel_packet::has_magic(c->receive_buffer)) {
                str& b = c->receive_buffer;
                tunnel_frame_state f = tunnel_packet::frame_state(b);
                if (f == tunnel_frame_malformed) {
                    if (log_enabled(LOG_SIP, 4))
                        log_always(LOG_SIP, 4, str::format("Tunnel packet of %u bytes on %s, closing connection",
                                               tunnel_packet::declared_length(b), my_key));
                    return connection_broken;
                }
                if (f == tunnel_frame_incomplete) return connection_open;
                int length = (int)tunnel_packet::declared_length(b);
                tunnel_packet packet(b.left(length));
                b = b.substr(length);
                // A tunnel that only carries tunnel packets is busy, not stuck.
                c->last_unit = rtimestamp::now();
                c->receive_tunnel_packet(packet);
                c = find_sip_connection(my_key, my_thread);
                if (!c) return connection_gone;
            }
            // What follows waits for the next data.
            return connection_open;
        }

        str message;
        int consumed = 0;
        frame_result f = frame_message(buffer, message, consumed);
        if (f == frame_malformed) {
            if (log_enabled(LOG_SIP, 4)) log_always(LOG_SIP, 4, str::format("Bad Content-Length on %s, closing connection", my_key));
            return connection_broken;
        }
        if (f != frame_complete) return connection_open;
        buffer = buffer.substr(consumed);
        ip_address peer = c->socket.get_peer_address();
        str transport = c->tls ? str("tls") : str("tcp");
        c->last_unit = rtimestamp::now();
        receiver(my_key, message, peer, transport);
        c = find_sip_connection(my_key, my_thread);
        if (!c) return connection_gone;
    }
}

void remove_connection_registrations(const std::set<str>& registrations) {
    std::set<str> ids = registrations;
    for (const str& id : ids) {
        if (log_enabled(LOG_REGISTER, 5))
            write_log(LOG_REGISTER, 5, str::format("Registration %s closed connection, removing it", id), str::null);
        remove_registration(id);
    }
}

void accept_sip_connection(const sip_listen_entry& listener) {
    TCP socket = TCP::accept(listener.socket);
    if (socket.get_socket() < 0) return;
    str key = address_to_text(socket.get_peer_address());
    int number = ++sip_thread_number;
    sip_threads[number] = key;
    if (log_enabled(LOG_SIP, 8)) log_always(LOG_SIP, 8, str::format("Received SIP connection %d from %s", number, key));
    if ((int)sip_threads.size() >= max_sip_threads && log_enabled(LOG_SIP, 3))
        log_always(LOG_SIP, 3, str::format("Current number of SIP threads %d has reached maximum %d, further connections will "
                               "not be accepted",
                               (int)sip_threads.size(), max_sip_threads));
    sip_connection& c = sip_connections[key];
    if (c.socket.get_socket() >= 0) {
        // The peer reconnected from the same address and port: the old
        // connection is dead. Its thread wakes on the shut-down socket and
        // ends without touching the new entry; the registrations bound to
        // the address stay with it.
        if (log_enabled(LOG_SIP, 5)) log_always(LOG_SIP, 5, str::format("New connection from %s replaces the old one", key));
        ::shutdown(c.socket.get_socket(), SHUT_RDWR);
    }
    c.key = key;
    c.receive_buffer = str();
    c.tls = listener.tls;
    c.socket = socket;
    c.idle_timeout = 8;
    c.last_unit = rtimestamp::now();
    c.outbound = 0;
    c.thread = number;
    start_sip_thread(number);
}

int sip_connections_size() { return (int)sip_connections.size(); }
int sip_connection_objects_size() { return sip_connection::objects; }
int sip_threads_size() {
    mutex_holder h(srv_run_mutex);
    return (int)sip_threads.size();
}
