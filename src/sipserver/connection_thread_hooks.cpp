// Stand-in until the SIP connection threads exist; the connection code replaces this file.
// The thread counter, and a connection thread for the connections that the
// sending code opens. It writes the queued bytes once the connect completes,
// cuts received SIP messages out of the stream for the receive path, reports
// a connect that never came up to on_connection_refused, and ends after the
// idle time-out. No TLS, STUN or tunnel packets.
#include <poll.h>

#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "sipserver/retransmission.h"
#include "sipserver/server_lock.h"
#include "sipserver/sip_connection.h"
#include "sipserver/sip_receive.h"

int sip_thread_number = 0;

namespace {

void sip_log(int level, const str& text) { write_log(LOG_SIP, level, text, str::null); }

// Runs with srv_run_mutex held; returns when the connection is finished.
void serve_connection(const str& key) {
    ip_address peer(parse_ip_address(host_of_address(key)), port_of_address(key).to_int());
    for (;;) {
        auto it = sip_connections.find(key);
        if (it == sip_connections.end()) return;
        int fd = it->second.socket.get_socket();
        if (fd < 0) return;
        pollfd p{fd, (short)(POLLIN | (it->second.socket.pending_length() > 0 ? POLLOUT : 0)), 0};
        int idle = it->second.idle_timeout;
        srv_run_mutex.unlock();
        int r = poll(&p, 1, idle * 1000);
        srv_run_mutex.lock();
        if (r < 0) return;
        it = sip_connections.find(key);
        if (it == sip_connections.end()) return;
        sip_connection& c = it->second;
        if (r == 0) {
            if (c.idle_timeout > idle) continue;
            if (log_enabled(LOG_SIP, 6)) sip_log(6, str::format("SIP TCP/TLS timeout on %s, closing connection", key));
            return;
        }
        if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) {
            if (p.revents & POLLOUT) c.socket.send(str());
            continue;
        }
        str data = c.socket.receive();
        if (data.empty()) {
            if (c.socket.pending_length() > 0) {
                if (log_enabled(LOG_SIP, 5)) sip_log(5, str::format("Connection refused on %s", key));
                str transport = c.tls ? str("tls") : str("tcp");
                sip_connections.erase(it);
                on_connection_refused(transport, peer);
            }
            return;
        }
        c.receive_buffer += data;
        c.last_unit = rtimestamp::now();
        for (;;) {
            it = sip_connections.find(key);
            if (it == sip_connections.end()) return;
            str message;
            int consumed = 0;
            frame_result f = frame_message(it->second.receive_buffer, message, consumed);
            if (f == frame_malformed) return;
            it->second.receive_buffer = it->second.receive_buffer.substr(consumed);
            if (f != frame_complete) break;
            receive_sip_packet(key, message, peer, it->second.tls ? str("tls") : str("tcp"));
        }
        it = sip_connections.find(key);
        if (it != sip_connections.end() && it->second.receive_buffer.length() > 65536) return;
    }
}

void run_connection(int number) {
    srv_run_mutex.lock();
    auto t = sip_threads.find(number);
    if (t != sip_threads.end()) {
        str key = t->second;
        serve_connection(key);
        sip_connections.erase(key);
        sip_threads.erase(number);
    }
    srv_run_mutex.unlock();
}

}  // namespace

void start_sip_thread(int number) {
    srv_run_mutex.unlock();
    try {
        std::thread(run_connection, number).detach();
    } catch (...) {
        if (log_enabled(LOG_GENERAL, 0))
            write_log(LOG_GENERAL, 0, str::format("PBX failed to create thread, error %d, current threads %d", 0,
                                                  (int)sip_threads.size()),
                      str::null);
    }
    srv_run_mutex.lock();
}
