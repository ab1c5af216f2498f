// The main loop, the worker threads and the web connection threads (see
// main_loop.h).
//
// Sockets are waited on with poll, never select: descriptors above 1023
// are as safe as any other. A wake-up descriptor (eventfd) in every wait lets
// a restart that reopened the web listeners end the wait, so the loop never
// keeps waiting on listeners that were replaced.
#include "frame/main_loop.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "admin/upkeep.h"
#include "admin/trunk_setup.h"
#include "codecs/codec_start.h"
#include "config/db_load.h"
#include "config/settings.h"
#include "config/table.h"
#include "config/table_writer.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/memory_give_back.h"
#include "core/mutex.h"
#include "frame/command_line.h"
#include "core/main_mutex.h"
#include "frame/maintenance.h"
#include "sipserver/ports.h"
#include "sipserver/usage_stats.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "messaging/email_service.h"
#include "provisioning/provisioning_start.h"
#include "provisioning/http_client.h"
#include "security/security_state.h"
#include "sipserver/access_list.h"
#include "sipserver/server_threads.h"
#include "trunkcalls/coline_seizures.h"
#include "voice/scheduled_jobs.h"
#include "web/web_server_state.h"

semaphore http_accept_sema;
timeout keep_alive_timeout;
int http_thread_max = 50;
int http_accept_interval = 200;
int http_threads_per_peer_max = 8;
int (*create_connection_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;

namespace {

// --- the wake-up descriptor --------------------------------------------------

int wake_fd() {
    static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void drain_wake_fd() {
    uint64_t v;
    while (read(wake_fd(), &v, sizeof v) > 0) {
    }
}

// --- the nine worker threads ---------------------------------------------------

void end_without_destructors() {
    stop_table_writer();   // what the tables queued reaches the disk
    log_flush();
    _exit(1);
}

void* media_thread_start(void*) {
    aes_init_tables();
    set_media_thread_priority();
    set_process_affinity();
    run_pbxsrv_rtp();
    return nullptr;
}

void* sip_thread_start(void*) {
    if (system_ipv4) dns_port4.open(0, str(), true);
    if (system_ipv6) dns_port6.open(0, str((char)0, 16), true);
    run_pbxsrv_sip();
    return nullptr;
}

void* sip_worker_start(void*) {
    run_sip_thread_queue();
    return nullptr;
}
void* http_worker_start(void*) {
    run_http_thread_queue();
    return nullptr;
}
void* email_start(void*) {
    run_email_client();
    return nullptr;
}
void* web_client_start(void*) {
    run_web_client();
    return nullptr;
}
void* maintenance_start(void*) {
    run_maintenance_thread();
    return nullptr;
}
void* log_writer_start(void*) {
    log_writer_thread();
    return nullptr;
}
void* audio_start(void*) {
    run_audio_file_thread();
    return nullptr;
}

// --- the web connection threads -------------------------------------------------

void* http_connection_start(void* arg) {
    web_listener* l = static_cast<web_listener*>(arg);
    run_http_connection(*l);
    delete l;
    // Counted out only once everything of the connection is destroyed: a
    // thread waiting for the count to drop (a restart, the tests) may then
    // change what the destructors use.
    main_mutex.lock();
    --http_thread_count;
    main_mutex.unlock();
    return nullptr;
}

// --- one pass of the main loop -----------------------------------------------------

// What one entry of the poll set stands for.
enum watch_kind { w_wake, w_snmp, w_ntp4, w_ntp6, w_tftp, w_transfer, w_listener };

struct watch {
    watch_kind kind;
    int index;   // position in the snapshot, or the transfer key
};

bool readable(const pollfd& p) { return (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0; }

void serve_udp(UDP& socket, str& data, ip_address& source) { socket.receive(data, source); }

}  // namespace

int connection_stack_megabytes(const str& setting) {
    int mb = setting.empty() ? 4 : setting.to_int();
    if (mb < 1 || mb > 10) mb = 4;
    return mb;
}

int accept_interval_of(int rate) { return rate > 0 ? 1000 / rate : 0; }

bool is_valid_fd(int fd) { return fd >= 0; }

void wake_main_loop() {
    uint64_t one = 1;
    if (write(wake_fd(), &one, sizeof one) < 0) {
        // The counter is full: the loop wakes anyway.
    }
}

// The commands the events make go to the server half in batches: one
// wake-up of its worker for a run of events instead of one per command.
// Every batch is handed over before the drain returns, with main_mutex
// still held.
void run_http_thread_queue() {
    // Waits for the first due job with main_mutex released and runs every
    // job with it held.
    run_timeout_queue(http_thread_queue, main_mutex);
    for (;;) sleep(3600);
}

void keep_alive_timer() {
    static timestamp last_sample;
    static bool sampled = false;
    int next = srvflag_periodic_check();
    timestamp now = timestamp::now();
    if (!sampled || (now > last_sample && now.seconds_since(last_sample) > 240) || now < last_sample) {
        update_named_usage(str(), now, cobjs.row_count(), legs.row_count());
        update_registration_usage(now, registrations.row_count(), registrations.count(str("event"), str()));
        last_sample = now;
        sampled = true;
    }
    run_scheduled_calls();
    colines_check_seizures();
    keep_alive_timeout.start(http_thread_queue, rtimestamp::from_seconds(next), callback(keep_alive_timer));
}

void start_threads() {
    log_general(5, str("Starting threads"));
    // Once the worker threads run, the static objects they wait on must not
    // be destroyed under them (a destroyed condition the log writer waits on
    // hangs exit for ever). The only exit from here on is the fatal one of a
    // port that cannot be opened (code 1): write the log, then end without
    // running the destructors.
    atexit(end_without_destructors);
    lock_bypass = false;
    void* (*const bodies[])(void*) = {media_thread_start, sip_thread_start, sip_worker_start,
                                       http_worker_start,  email_start,      web_client_start,
                                       maintenance_start,  log_writer_start, audio_start};
    for (auto body : bodies) {
        pthread_t t;
        int e = pthread_create(&t, nullptr, body, nullptr);
        if (e != 0) log_general(0, str::format("PBX failed to create thread, error %d", e));
    }
    // After the nine, so that their order (which the benchmarks count on)
    // stays; until it runs, table files are written by their callers.
    start_table_writer();
    // From here on the string pool's surplus is freed and trimmed on the
    // give-back thread, never under srv_run_mutex.
    start_memory_give_back();
}

void start_http_connection_thread(const web_listener& listener) {
    int count = ++http_thread_count;
    if (count >= http_thread_max)
        log_web(3, str::format("Current number of HTTP threads %d has reached maximum %d, further connections will "
                               "not be accepted",
                               count, http_thread_max));
    main_mutex.unlock();
    int mb = connection_stack_megabytes(get_setting(s_thread_stack_size));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, (size_t)mb << 20);
    pthread_t t;
    web_listener* copy = new web_listener(listener);
    int e = create_connection_thread(&t, &attr, http_connection_start, copy);
    pthread_attr_destroy(&attr);
    if (e == 0) http_accept_sema.wait();
    else delete copy;
    main_mutex.lock();
    if (e != 0) {
        // No thread will ever end for this count: give it back, so failed
        // creations cannot exhaust the limit for good.
        --http_thread_count;
        log_general(0, str::format("PBX failed to create thread, error %d, current threads %d", e,
                                   http_thread_count.load()));
    }
}

namespace {

// Connection threads per peer address (main_mutex): one sender cannot take
// every connection thread; loopback peers are not limited.
std::map<str, int> http_threads_per_peer;

bool is_loopback_peer(const str& address) {
    static const str v4((byte)127, (byte)0, (byte)0, (byte)1);
    static const str v6 = str((char)0, 15) + str((char)1, 1);
    return address == v4 || address == v6;
}

}  // namespace

int run_http_connection(const web_listener& listener) {
    main_mutex.lock();
    http_request* request = new http_request(listener);
    http_accept_sema.post();
    str peer = address_to_text(request->peer);
    str peer_key = request->peer.address;
    bool counted = false;
    if (!peer_key.empty() && !is_loopback_peer(peer_key)) {
        if (http_threads_per_peer[peer_key] >= http_threads_per_peer_max) {
            log_web(4, str::format("Peer %s has %d HTTP connections open, further connection closed", peer,
                                   http_threads_per_peer_max));
            request->socket.close();
        } else {
            http_threads_per_peer[peer_key]++;
            counted = true;
        }
    }
    // TLS sessions may be resumed from the cache; on the HTTPS port the
    // client is asked for a certificate.
    request->endpoint.set_session_cache(true);
    if (request->tls_on) {
        request->endpoint.set_request_certificate(true);
        request->endpoint.set_log_prefix(str::format("HTTP %s", peer));
    }
    int idle_seconds = 30;
    // main_mutex is held at the top of a pass, except after a pass whose
    // input an HTTP connection answered whole without it (stored files):
    // what the top reads is then the connection's own.
    bool held = true;
    for (;;) {
        int fd = request->socket.get_socket();
        if (!is_valid_fd(fd)) break;
        int wait = idle_seconds * 1000;
        int deadline = request->message_deadline_ms(rtimestamp::now());
        if (deadline == 0) {
            log_web(4, str::format("Request from %s arrives too slowly, closing", peer));
            break;
        }
        if (deadline > 0 && deadline < wait) wait = deadline;
        // The socket of an HTTP or LDAP connection is used by this thread
        // alone: its reads and writes run without main_mutex, so the other
        // connections' requests go on meanwhile. Other threads write CSTA
        // events straight onto a CSTA connection's descriptor under
        // main_mutex; its writes stay under the lock, so they never
        // interleave.
        bool unlocked_io = request->protocol != 2;
        nfds_t count = request->wake_descriptor() >= 0 ? 2 : 1;
        int wake = request->wake_descriptor();
        if (held) main_mutex.unlock();
        held = false;
        if (unlocked_io) {
            // What the last pass queued (an answer, a chunk of a file). An
            // answer goes only once the table changes its request made are
            // on the disk (written by the table files' writer meanwhile,
            // without main_mutex): a page that says "saved" means it.
            if (request->socket.pending_length() > 0) {
                flush_own_table_writes();
                request->socket.send(str());
            }
            if (request->close_after_send && request->socket.pending_length() == 0 && request->file < 0) {
                main_mutex.lock();
                held = true;
                log_web(9, str("Closing HTTP connection"));
                break;
            }
        }
        // Writable is asked for while output waits, and while a file has
        // more to give (the next chunk is queued once the socket may take it).
        bool want_out = request->socket.pending_length() > 0 || (unlocked_io && request->file >= 0);
        pollfd p[2] = {{fd, (short)(POLLIN | (want_out ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
        int r = poll(p, count, wait);
        int error = errno;
        bool input = r > 0 && !(p[0].revents & POLLNVAL) && (p[0].revents & (POLLIN | POLLERR | POLLHUP));
        str data;
        if (input) data = request->socket.receive();
        // Requests that need nothing of a session (stored files) are
        // answered without main_mutex; the rest go to on_input under it.
        if (input && !data.empty() && !(p[0].revents & POLLNVAL) && !(count == 2 && (p[1].revents & POLLIN)) &&
            request->on_input_without_main_mutex(data))
            continue;
        main_mutex.lock();
        held = true;
        if (r == 0) {
            if (deadline > 0 && wait == deadline) continue;   // the deadline check above closes
            break;
        }
        if (r < 0) {
            if (error == EINTR) continue;
            break;
        }
        if (p[0].revents & POLLNVAL) break;
        if (count == 2 && (p[1].revents & POLLIN)) request->send_posted();
        if (input) {
            if (data.empty()) {
                log_web(9, str::format("Remote site %s closed the connection", peer));
                break;
            }
            request->on_input(data);
            if (request->protocol == 2) {
                int nat = get_setting(s_nat_tcp).to_int();
                if (nat > 0) idle_seconds = nat;
            }
            if (request->input.length() > (int)request->input_limit && check_admin_session_cookie(*request)) {
                log_web(4, str::format("Received too long packet from %s", peer));
                break;
            }
        }
        if (request->protocol != 2) {
            // One chunk of a file a pass; the next pass writes it.
            if (request->socket.pending_length() == 0 && request->file >= 0) request->send(request->next_file_chunk());
            continue;
        }
        if ((p[0].revents & POLLOUT) || request->socket.pending_length() > 0) request->socket.send(str());
        while (request->socket.pending_length() == 0 && request->file >= 0) {
            str chunk = request->next_file_chunk();
            if (chunk.empty()) break;
            request->send(chunk);
            request->socket.send(str());
        }
        if (request->close_after_send && request->socket.pending_length() == 0) {
            log_web(9, str("Closing HTTP connection"));
            break;
        }
    }
    if (!held) main_mutex.lock();
    request->connection_closed();
    request->close_file();
    if (counted && --http_threads_per_peer[peer_key] <= 0) http_threads_per_peer.erase(peer_key);
    main_mutex.unlock();
    delete request;
    return 0;
}

void read_http_limits() {
    http_accept_interval = accept_interval_of(get_setting(s_http_rate).to_int());
    http_thread_max = get_setting(s_http_threads).to_int();
}

void run_main_loop_pass(main_loop_state& state) {
    // Snapshots of the socket lists: the handles keep the sockets open for
    // this pass even when a restart replaces the lists meanwhile.
    std::vector<UDP> snmp = snmp_ports;
    std::vector<UDP> tftp = tftp_read_ports;
    std::vector<web_listener> listeners;
    {
        mutex_holder h(web_listeners_mutex);
        listeners = web_listeners;
    }
    std::vector<pollfd> fds;
    std::vector<watch> what;
    auto add = [&](int fd, watch_kind kind, int index) {
        if (!is_valid_fd(fd)) return;
        fds.push_back(pollfd{fd, POLLIN, 0});
        what.push_back(watch{kind, index});
    };
    add(wake_fd(), w_wake, 0);
    for (size_t i = 0; i < snmp.size(); i++) add(snmp[i].get_socket(), w_snmp, (int)i);
    add(ntp_port4.get_socket(), w_ntp4, 0);
    add(ntp_port6.get_socket(), w_ntp6, 0);
    for (size_t i = 0; i < tftp.size(); i++) add(tftp[i].get_socket(), w_tftp, (int)i);
    for (auto& t : tftp_transfers) add(t.second.socket.get_socket(), w_transfer, t.first);

    int wait;
    if (http_thread_count.load() >= http_thread_max) wait = http_accept_interval;
    else if (state.last_accept.value == 0) wait = 0;
    else wait = http_accept_interval - (int)rtimestamp::now().ms_since(state.last_accept);
    if (wait <= 0)
        for (size_t i = 0; i < listeners.size(); i++) add(listeners[i].socket.get_socket(), w_listener, (int)i);

    main_mutex.unlock();
    int r = poll(fds.data(), (nfds_t)fds.size(), wait > 0 ? wait : -1);
    int error = errno;
    main_mutex.lock();

    if (r < 0) {
        if (error != EINTR && error != EBADF) log_general(4, str::format("select returns error %d", error));
        return;
    }
    if (r == 0) {
        unsigned before = state.timeouts++;
        if (before % 60 == 0 && state.timeouts > 1)
            log_general(4, str::format("HTTP/NTP/SNMP client waited for %d sec!", (int)(state.timeouts / 2)));
        return;
    }
    state.timeouts = 0;
    str data;
    ip_address source;
    for (size_t i = 0; i < fds.size(); i++) {
        if (!readable(fds[i])) continue;
        const watch& w = what[i];
        switch (w.kind) {
        case w_wake: drain_wake_fd(); break;
        case w_snmp:
            serve_udp(snmp[w.index], data, source);
            if (data.length() > 4 && is_address_allowed(source.address))
                snmp_handle_packet(snmp[w.index], data, source);
            break;
        case w_ntp4:
            serve_udp(ntp_port4, data, source);
            if (!data.empty()) ntp_handle_packet(data, source);
            break;
        case w_ntp6:
            serve_udp(ntp_port6, data, source);
            if (!data.empty()) ntp_handle_packet(data, source);
            break;
        case w_tftp:
            serve_udp(tftp[w.index], data, source);
            if (!data.empty() && is_address_allowed(source.address)) tftp_handle_request(tftp[w.index], data, source);
            break;
        case w_transfer: {
            // Every readable transfer in this pass, so parallel transfers do
            // not wait for each other; a handler may remove entries, so each
            // one is looked up again by its port.
            auto it = tftp_transfers.find(w.index);
            if (it == tftp_transfers.end()) break;
            UDP socket = it->second.socket;
            serve_udp(socket, data, source);
            if (!data.empty() && is_address_allowed(source.address)) tftp_handle_transfer_packet(it, data, source);
            break;
        }
        case w_listener:
            if (wait > 0) break;
            start_http_connection_thread(listeners[w.index]);
            state.last_accept = rtimestamp::now();
            break;
        }
    }
}

void run_main_loop() {
    open_ntp_sockets();
    set_setting(s_reboot, str(), true);
    send_admin_email(s_email_restart_system, str("PBX Start"), str("PBX system is started"), str());
    register_cdr_fields();
    register_rate_fields();
    start_threads();
    setup_all_trunks();
    main_mutex.lock();
    keep_alive_timeout.start(http_thread_queue, rtimestamp::from_seconds(10), callback(keep_alive_timer));
    start_cpu_sampler();
    open_web_ports();
    open_snmp_ports();
    open_tftp_ports();
    // From here on a web port that cannot be opened is dropped; the running
    // exchange never ends over it.
    main_loop_running = true;
    read_http_limits();
    main_loop_state state;
    for (;;) run_main_loop_pass(state);
}
