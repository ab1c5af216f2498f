// The connection threads: starting one, its loop on the socket, its end.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>

#include "config/settings.h"
#include "core/log.h"
#include "sipserver/retransmission.h"
#include "core/server_lock.h"
#include "sipserver/sip_connection.h"

namespace {

void* thread_start(void* arg) {
    int number = (int)(intptr_t)arg;
    run_sip_connection(number);
    return nullptr;
}

// Stack of a connection thread in bytes: thread_stack_size megabytes, 4 for
// a value outside 1 to 10.
size_t connection_stack_size() {
    str value = get_setting(s_thread_stack_size);
    int mb = value.to_int();
    if (value.empty() || mb < 1 || mb > 10) mb = 4;
    return (size_t)mb * 1048576;
}

}  // namespace

void start_sip_thread(int number) {
    assert_locked(srv_run_mutex, "sip_threads");
    srv_run_mutex.unlock();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, connection_stack_size());
    pthread_t id;
    int error = pthread_create(&id, &attr, thread_start, (void*)(intptr_t)number);
    pthread_attr_destroy(&attr);
    srv_run_mutex.lock();
    if (error == 0) return;
    if (log_enabled(LOG_GENERAL, 0))
        write_log(LOG_GENERAL, 0,
                  str::format("PBX failed to create thread, error %d, current threads %d", error,
                              (int)sip_threads.size()),
                  str::null);
    // Without a thread nothing would ever serve or remove the entries; the
    // socket closes with its entry, and the network thread goes on accepting.
    auto t = sip_threads.find(number);
    if (t == sip_threads.end()) return;
    str key = t->second;
    sip_threads.erase(t);
    sip_connection* c = find_sip_connection(key, number);
    if (c) {
        std::set<str> registrations = c->registrations;
        sip_connections.erase(key);
        remove_connection_registrations(registrations);
    }
}

void* run_sip_connection(int number) {
    mutex_holder h(srv_run_mutex);
    auto t = sip_threads.find(number);
    if (t == sip_threads.end()) {
        if (log_enabled(LOG_SIP, 2)) log_always(LOG_SIP, 2, str::format("SIP thread %d not found", number));
        return nullptr;
    }
    str key = t->second;
    auto it = sip_connections.find(key);
    // An entry that no thread claimed yet (opened by the sending code) is
    // this thread's; one that another thread serves is left alone.
    if (it != sip_connections.end() && it->second.thread == 0) it->second.thread = number;
    sip_connection* c = find_sip_connection(key, number);
    if (c) {
        c->socket.set_tos(get_setting(s_tos_sip));
        c->socket.set_linger();
        // SIP messages are whole units: each goes out at once instead of
        // waiting for the acknowledgement of the one before (Nagle).
        int on = 1;
        if (c->socket.get_socket() >= 0)
            setsockopt(c->socket.get_socket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sip_connection_thread(key, number);
    }
    c = find_sip_connection(key, number);
    if (c) {
        std::set<str> registrations = c->registrations;
        remove_connection_registrations(registrations);
        // Removing a registration may touch the table: find the entry again.
        if (find_sip_connection(key, number)) sip_connections.erase(key);
    }
    if (log_enabled(LOG_SIP, 8)) log_always(LOG_SIP, 8, str::format("Release SIP thread %d", number));
    sip_threads.erase(number);
    return nullptr;
}

void sip_connection_thread(const str& key, int number) {
    sip_connection* c = find_sip_connection(key, number);
    if (!c) return;
    c->last_unit = rtimestamp::now();
    if (c->tls) c->endpoint.set_log_prefix(str::format("SIP %s", key));
    for (;;) {
        c = find_sip_connection(key, number);
        if (!c) return;
        // After a fatal alert (a rejected certificate, a broken record) the
        // endpoint takes no more input.
        if (c->tls && c->endpoint.alert_sent()) return;
        // A copy of the handle keeps the descriptor open while the mutex is
        // released, even when the entry goes meanwhile.
        TCP socket = c->socket;
        int fd = socket.get_socket();
        if (fd < 0) return;
        pollfd p{fd, (short)(POLLIN | (socket.pending_length() > 0 ? POLLOUT : 0)), 0};
        int idle = c->idle_timeout;
        srv_run_mutex.unlock();
        int r;
        do {
            r = poll(&p, 1, idle * 1000);
        } while (r < 0 && errno == EINTR);
        srv_run_turns.lock();
        if (r < 0) return;
        c = find_sip_connection(key, number);
        if (!c) return;
        if (r == 0) {
            if (c->idle_timeout > idle) continue;
            if (log_enabled(LOG_SIP, 6)) log_always(LOG_SIP, 6, str::format("SIP TCP/TLS timeout on %s, closing connection", key));
            return;
        }
        if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) {
            if (p.revents & POLLOUT) c->socket.send(str());
            continue;
        }
        str data = c->socket.receive();
        if (data.empty()) {
            std::set<str> registrations = c->registrations;
            remove_connection_registrations(registrations);
            c = find_sip_connection(key, number);
            if (c && c->socket.pending_length() > 0) {
                if (log_enabled(LOG_SIP, 5)) log_always(LOG_SIP, 5, str::format("Connection refused on %s", key));
                str transport = c->tls ? str("tls") : str("tcp");
                ip_address peer = c->socket.get_peer_address();
                // The messages waiting for this destination go to its next
                // target; none of them may find this dead entry.
                sip_connections.erase(key);
                on_connection_refused(transport, peer);
            }
            return;
        }
        str plaintext = c->tls ? c->read_tls(data) : data;
        c = find_sip_connection(key, number);
        if (!c) return;
        connection_state s = c->receive(plaintext);
        if (s != connection_open) return;
        c = find_sip_connection(key, number);
        if (!c) return;
        if (c->receive_buffer.length() > max_connection_buffer) {
            if (log_enabled(LOG_SIP, 4)) log_always(LOG_SIP, 4, str("Received too long packet"));
            return;
        }
        if (rtimestamp::now().ms_since(c->last_unit) > (int64_t)c->idle_timeout * 1000) {
            if (log_enabled(LOG_SIP, 4)) log_always(LOG_SIP, 4, str("SIP transport layer timeout"));
            return;
        }
    }
}
