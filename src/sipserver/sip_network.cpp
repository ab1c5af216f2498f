#include "sipserver/sip_network.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "config/settings.h"
#include "core/log.h"
#include "core/time.h"
#include "core/timer.h"
#include "core/udp.h"
#include "link/link_frame.h"
#include "sip/constants.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/dns_sockets.h"
#include "sipserver/retransmission.h"
#include "core/server_lock.h"
#include "sipserver/sip_connection.h"
#include "sipserver/sip_ports.h"
#include "sipserver/sip_receive.h"

UDP dns_port4;
UDP dns_port6;

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<unsigned> timeout_count{0};

// An eventfd the network thread always watches besides its sockets: a
// change of the port tables or a stop request posts it, so the thread lets
// go of descriptors that were closed under it (a closed socket that a
// thread still waits on keeps its port bound) and watches the new ones.
int wakeup_fd() {
    static int fd = -1;
    static std::once_flag once;
    std::call_once(once, [] { fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); });
    return fd;
}

void drain_wakeup(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

enum watch_kind { watch_udp, watch_listener, watch_dns4, watch_dns6, watch_dns_query };

struct watched_socket {
    watch_kind kind;
    str name;   // port name of a UDP port or listening entry
    int fd;
    unsigned dns_socket = 0;   // number of a query's DNS socket
};

// State private to the SIP network thread.
struct network_state {
    int accept_interval = 0;   // ms between two accepts; 0: no limit
    rtimestamp last_accept;    // zero while nothing was accepted
    unsigned timeouts = 0;     // consecutive wait time-outs
};

// One receive buffer for the DNS sockets: one datagram is read at a time.
char datagram_buffer[65536];

// The SIP UDP ports are read in batches: every datagram that is ready is
// read before the thread waits again, up to a bound per pass so the other
// sockets get their turn. Only the pages a datagram fills are ever touched.
const int udp_batch = 32;
const int udp_max_per_pass = 512;
char udp_buffers[udp_batch][65536];

// A flood of new requests must not keep a registered phone or a call
// waiting behind it: once a pass has worked this long, only responses,
// requests inside dialogs and requests of known sources are served for the
// rest of the pass; new requests of unknown sources are dropped unanswered,
// as the kernel would drop them from a full queue, but chosen. Reading goes
// on, so the port's queue drains faster than it is served (the budget:
// udp_pass_budget_ms).
bool udp_shedding = false;
unsigned udp_shed = 0;
rtimestamp udp_last_shed;
// Once a load has dropped more than a pass holds, it is a flood, not a
// burst: passes then serve new requests for this long only, until the load
// is over. Every pass holds srv_run_mutex, and a registered phone's
// request waits in the port's queue behind whatever the pass before it
// serves and its answer from the call-control half waits for the lock: at
// 24,000 new requests a second the phone's answers took 10 to 45 ms with
// passes of 20 ms, p99 9.4 to 10.9 ms with passes of 5 and 7.1 to 8.5 ms
// with passes of 3. The requests served each
// second stay about the same (the thread is busy either way); a burst of a
// few hundred, as a restart of many phones makes, keeps the full budget.
const int udp_flood_pass_budget_ms = 3;
const unsigned udp_flood_shed = udp_max_per_pass;

// The kernel's receive buffer of each SIP UDP port: a burst of thousands of
// registrations must not overflow the default one while a pass runs.
const int sip_udp_receive_buffer = 4 * 1024 * 1024;
std::set<int> sized_sockets;

void size_receive_buffer(int fd) {
    if (!sized_sockets.insert(fd).second) return;
    int want = sip_udp_receive_buffer;
    // Beyond the system's limit only with the right to do so; the plain
    // request is then capped by the limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int granted = 0;
    socklen_t length = sizeof granted;
    // The kernel reports twice the usable size.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0 && granted / 2 < want &&
        log_enabled(LOG_GENERAL, 4))
        write_log(LOG_GENERAL, 4,
                  str::format("SIP UDP receive buffer is %d bytes, %d asked for (net.core.rmem_max)", granted / 2, want),
                  str::null);
}

ip_address sender_of(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET6) {
        const sockaddr_in6* sa = (const sockaddr_in6*)&from;
        return ip_address(str(&sa->sin6_addr, 16), ntohs(sa->sin6_port));
    }
    if (from.ss_family == AF_INET) {
        const sockaddr_in* sa = (const sockaddr_in*)&from;
        return ip_address(str(&sa->sin_addr, 4), ntohs(sa->sin_port));
    }
    return ip_address();
}

// A failed read: the socket has an error from the network (the ICMP report
// that IP_RECVERR queues). The report names the destination that refused.
bool read_udp_error(int fd) {
    char data[512];
    char control[512];
    sockaddr_storage to;
    memset(&to, 0, sizeof to);
    iovec iov{data, sizeof data};
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    bool refused = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (!((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
              (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)))
            continue;
        sock_extended_err err;
        memcpy(&err, CMSG_DATA(c), sizeof err);
        refused = err.ee_origin == SO_EE_ORIGIN_ICMP || err.ee_origin == SO_EE_ORIGIN_ICMP6;
    }
    ip_address destination = sender_of(to);
    if (refused && destination.port != 0) on_connection_refused(c_udp, destination);
    return true;
}

void read_udp_port(const str& name, int fd) {
    auto it = sip_udp_ports.find(name);
    // The tables may have been replaced while the thread waited.
    if (it == sip_udp_ports.end() || it->second.get_socket() != fd) return;
    static mmsghdr messages[udp_batch];
    static iovec vectors[udp_batch];
    static sockaddr_storage senders[udp_batch];
    const rtimestamp pass_start = rtimestamp::now();
    const int budget_ms = udp_shed > udp_flood_shed && udp_flood_pass_budget_ms < udp_pass_budget_ms
                              ? udp_flood_pass_budget_ms
                              : udp_pass_budget_ms;
    for (int done = 0; done < udp_max_per_pass;) {
        for (int i = 0; i < udp_batch; i++) {
            vectors[i] = iovec{udp_buffers[i], sizeof udp_buffers[i]};
            memset(&messages[i], 0, sizeof messages[i]);
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fd, messages, udp_batch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Errors wait in the socket's error queue until read; a
            // bounded number per pass, so a flood of them cannot hold the
            // thread.
            for (int i = 0; i < udp_batch && read_udp_error(fd); i++) {
            }
            return;
        }
        for (int i = 0; i < n; i++) {
            // An empty datagram carries nothing (anyone may send one, with
            // any source): it is no failed read and moves nothing.
            if (messages[i].msg_len == 0) continue;
            str datagram(udp_buffers[i], (int)messages[i].msg_len);
            ip_address sender = sender_of(senders[i]);
            if (done + i > 0 && rtimestamp::now().ms_since(pass_start) >= budget_ms &&
                !is_priority_datagram(datagram, sender)) {
                if (!udp_shedding) {
                    udp_shedding = true;
                    log_sip(2, str("SIP receive under load: new requests of unknown sources are dropped"));
                }
                udp_shed++;
                udp_last_shed = rtimestamp::now();
                continue;
            }
            receive_sip_datagram(name, datagram, sender);
            // A handler may have closed or replaced the port.
            it = sip_udp_ports.find(name);
            if (it == sip_udp_ports.end() || it->second.get_socket() != fd) return;
        }
        done += n;
        if (n < udp_batch) {
            // The queue is empty; the load is over when nothing had to be
            // dropped for a while.
            if (udp_shedding && rtimestamp::now().ms_since(udp_last_shed) >= 2000) {
                log_sip(2, str::format("SIP receive load over: %u new requests were dropped", udp_shed));
                udp_shedding = false;
                udp_shed = 0;
            }
            return;
        }
    }
}

// The standing DNS ports send no queries any more (each query has its own
// socket); whatever arrives on them is read and answers no query.
void read_dns_port(UDP& port) {
    str data;
    ip_address sender;
    port.receive_from(data, sender, datagram_buffer, sizeof datagram_buffer);
    if (!data.empty()) dns_services.receive(data, sender, 0);
}

// The sockets of the DNS queries in flight.
template <typename W>
void watch_dns_sockets(W&& watch) {
    for (const dns_socket_watch& w : dns_sockets_to_watch()) watch(watch_dns_query, str(), w.fd, w.socket);
}

// One pass of the loop: build the watch list, wait without the lock, serve
// what is ready. The caller holds srv_run_mutex.
void network_pass(network_state& state) {
    std::vector<pollfd> fds;
    std::vector<watched_socket> watched;
    auto watch = [&](watch_kind kind, const str& name, int fd, unsigned dns_socket = 0) {
        fds.push_back(pollfd{fd, POLLIN, 0});
        watched.push_back(watched_socket{kind, name, fd, dns_socket});
    };

    for (auto& p : sip_udp_ports) {
        int fd = p.second.get_socket();
        if (fd < 0) continue;
        size_receive_buffer(fd);
        watch(watch_udp, p.first, fd);
    }

    int wait;
    if ((int)sip_threads.size() >= max_sip_threads)
        wait = state.accept_interval;
    else if (state.last_accept == rtimestamp())
        wait = 0;
    else
        wait = state.accept_interval - (int)rtimestamp::now().ms_since(state.last_accept);

    bool listening = wait <= 0;
    if (listening) {
        for (auto& p : sip_tcp_ports) {
            int fd = p.second.socket.get_socket();
            if (fd >= 0) watch(watch_listener, p.first, fd);
        }
    }
    if (dns_port4.get_socket() >= 0) watch(watch_dns4, str(), dns_port4.get_socket());
    if (dns_port6.get_socket() >= 0) watch(watch_dns6, str(), dns_port6.get_socket());
    watch_dns_sockets(watch);

    const int sockets = (int)fds.size();
    const int wake = wakeup_fd();
    if (wake >= 0) fds.push_back(pollfd{wake, POLLIN, 0});

    srv_run_mutex.unlock();
    int result;
    if (wait <= 0) {
        // Nothing to limit: wait for traffic without a time-out. With no
        // socket at all only a wake-up (new ports, stop) ends the wait.
        result = poll(fds.data(), fds.size(), -1);
    } else if (sockets == 0) {
        // Nothing to watch: sleep for the wait; it counts as a time-out.
        result = wake >= 0 ? poll(&fds[sockets], 1, wait) : (usleep((useconds_t)wait * 1000), 0);
    } else {
        result = poll(fds.data(), fds.size(), wait);
    }
    int error = errno;
    // Announced: the command drain lets this thread in between two
    // commands instead of running a whole burst first.
    srv_run_turns.lock();
    // The events of everything this pass serves reach the call-control
    // worker together, with one wake-up, when the pass ends (srv_run_mutex
    // still held, so no other writer of the server half comes between).
    ctrl_batch_scope batch;

    if (result < 0) {
        if (error != EINTR && error != EBADF) log_general(4, str::format("select returns error %d (sip)", error));
        return;
    }
    bool woken = wake >= 0 && (fds[sockets].revents & POLLIN);
    if (woken) {
        drain_wakeup(wake);
        result--;
        // The ports may have been opened again, perhaps under the same
        // descriptor numbers: every port gets its buffer size anew.
        sized_sockets.clear();
    }
    // A descriptor closed while the thread waited: start over with the
    // current tables, as a wait that failed with EBADF would.
    for (int i = 0; i < sockets; i++)
        if (fds[i].revents & POLLNVAL) return;
    if (result <= 0) {
        if (woken) return;   // the tables changed or a stop was asked for
        unsigned n = state.timeouts++;
        timeout_count.store(state.timeouts, std::memory_order_relaxed);
        if (n % 60 == 0 && n != 0) log_general(4, str::format("SIP client waited for %d sec!", (int)((n + 1) / 2)));
        return;
    }
    state.timeouts = 0;
    timeout_count.store(0, std::memory_order_relaxed);

    const short ready = POLLIN | POLLERR | POLLHUP;
    for (int i = 0; i < sockets; i++)
        if (watched[i].kind == watch_udp && (fds[i].revents & ready)) read_udp_port(watched[i].name, watched[i].fd);
    if (listening) {
        for (int i = 0; i < sockets; i++) {
            if (watched[i].kind != watch_listener || !(fds[i].revents & ready)) continue;
            auto it = sip_tcp_ports.find(watched[i].name);
            if (it == sip_tcp_ports.end() || it->second.socket.get_socket() != watched[i].fd) continue;
            sip_listen_entry entry = it->second;
            accept_sip_connection(entry);
            state.last_accept = rtimestamp::now();
        }
    }
    for (int i = 0; i < sockets; i++) {
        if (!(fds[i].revents & ready)) continue;
        if (watched[i].kind == watch_dns4 && dns_port4.get_socket() == watched[i].fd) read_dns_port(dns_port4);
        if (watched[i].kind == watch_dns6 && dns_port6.get_socket() == watched[i].fd) read_dns_port(dns_port6);
        if (watched[i].kind == watch_dns_query)
            read_dns_socket(dns_socket_watch{watched[i].dns_socket, watched[i].fd}, datagram_buffer,
                            sizeof datagram_buffer);
    }
}

}  // namespace

int udp_pass_budget_ms = 20;

void wake_sip_network_thread() {
    int fd = wakeup_fd();
    if (fd < 0) return;
    uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
}

void stop_sip_network_thread() {
    stop_requested.store(true);
    wake_sip_network_thread();
}

unsigned sip_network_timeout_count() { return timeout_count.load(std::memory_order_relaxed); }

void run_pbxsrv_sip() {
    srv_run_mutex.lock();
    open_sip_ports();
    network_state state;
    int rate = get_setting(s_sip_rate).to_int();
    state.accept_interval = rate > 0 ? 1000 / rate : 0;
    max_sip_threads = get_setting(s_sip_threads).to_int();
    timeout_count.store(0, std::memory_order_relaxed);
    while (!stop_requested.load()) network_pass(state);
    stop_requested.store(false);
    srv_run_mutex.unlock();
}

// The worker's SIP datagrams go out after each job, with srv_run_mutex let
// go (core/timer's run_timeout_queue): the SIP network thread takes the
// next pass meanwhile, and the answers of a command batch share one system
// call.
void run_sip_thread_queue() {
    udp_hold_sends(true);
    run_timeout_queue(sip_thread_queue, srv_run_mutex);
    udp_hold_sends(false);
}

void send_dns_query(const str& server, const str& packet, unsigned socket) {
    send_on_dns_socket(socket, ip_address(server, 53), packet);
}
