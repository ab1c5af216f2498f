// CPU of the media thread relaying pass-through media: P pairs of legs, each
// leg receiving R datagrams a second of S bytes on its pass-through stream
// from a phone and the peer leg forwarding them to the other phone (both
// ways, so 2·P·R datagrams a second in and out). Every leg also has an idle
// IPv4 RTP/RTCP pair watched and a 5-second media timer on rtp_thread_queue,
// as a leg in pass-through mode has its RTCP timer.
//
// Measured: the media thread's own CPU time (user and system) against the
// wall time over the measured span, the CPU load figure it reports itself
// (get_cpu_load_percent, sampled every 3 seconds like the process frame
// does), and the datagrams that arrived (counted over the same span, so a
// few in flight at its start may make the arrivals exceed the sends).
// Exits 1 when fewer than 99% arrived.
// Peer: a plain epoll loop that relays the same traffic between the same
// sockets (recvfrom, sendto to a fixed destination, no tables, no lock), in
// the same run.
//
//   sipserver_media_bench [--pairs P] [--rate R] [--size S] [--seconds T]
//
// Defaults: 256 pairs, 50 datagrams a second, 172 bytes (20 ms of G.711
// with its RTP header), 10 seconds. Loopback only.
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ip.h"
#include "core/mutex.h"
#include "core/time.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "sipserver/media_thread.h"
#include "core/server_lock.h"

namespace {

int pairs = 256;
int rate = 50;
int size = 172;
int seconds = 10;
const int phones_per_side = 8;

std::atomic<bool> sending{false};
std::atomic<bool> draining{true};
std::atomic<long> sent{0};
std::atomic<long> received{0};

struct phone {
    int fd = -1;
    int port = 0;
};

phone open_phone() {
    phone p;
    p.fd = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 4 << 20;
    setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(p.fd, (sockaddr*)&sa, sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(p.fd, (sockaddr*)&sa, &len);
    p.port = ntohs(sa.sin_port);
    return p;
}

sockaddr_in loopback(int port) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    return sa;
}

// Each leg: which phone sends to its stream, and the stream's port.
struct route {
    int from_phone;
    int stream_port;
};

// Sends every route's datagram R times a second, spread evenly over time.
void sender(const std::vector<phone>& phones, const std::vector<route>& routes) {
    std::string packet(size, 'x');
    packet[0] = (char)0x80;
    const long per_second = (long)routes.size() * rate;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long n = 0;
    while (sending) {
        // 1 ms slots: the datagrams due within each.
        long due = per_second / 1000;
        long extra = per_second % 1000;
        static long carry = 0;
        carry += extra;
        if (carry >= 1000) {
            due++;
            carry -= 1000;
        }
        for (long i = 0; i < due; i++, n++) {
            const route& r = routes[(size_t)(n % (long)routes.size())];
            sockaddr_in to = loopback(r.stream_port);
            if (sendto(phones[(size_t)r.from_phone].fd, packet.data(), packet.size(), 0, (sockaddr*)&to, sizeof to) > 0)
                sent++;
        }
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

void sink(const std::vector<phone>& phones) {
    int ep = epoll_create1(0);
    for (const phone& p : phones) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.fd = p.fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &e);
    }
    char buf[2048];
    epoll_event events[64];
    while (draining) {
        int n = epoll_wait(ep, events, 64, 50);
        for (int i = 0; i < n; i++)
            while (recv(events[i].data.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) received++;
    }
    close(ep);
}

timeout* rtcp_timers = nullptr;
void rtcp_tick(int slot) {
    rtcp_timers[slot].start(rtp_thread_queue, rtimestamp::from_seconds(5), callback(rtcp_tick, slot));
}

double thread_cpu_seconds(pthread_t t) {
    clockid_t c;
    if (pthread_getcpuclockid(t, &c) != 0) return -1;
    timespec ts;
    clock_gettime(c, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct measured {
    double cpu_percent;
    long sent, received;
};

// Runs the traffic for the measuring time while the relay thread runs;
// returns its CPU share and the datagram counts of the measured span.
template <typename Stop>
measured measure(std::thread& relay, Stop stop, std::vector<int>* samples, const std::vector<phone>& phones,
                 const std::vector<route>& routes) {
    sending = true;
    draining = true;
    std::thread out(sender, std::cref(phones), std::cref(routes));
    std::thread in(sink, std::cref(phones));
    sleep(1);   // settle
    if (samples) get_cpu_load_percent();
    long s0 = sent, r0 = received;
    double c0 = thread_cpu_seconds(relay.native_handle()), w0 = wall_seconds();
    for (int t = 0; t < seconds; t++) {
        sleep(1);
        if (samples && (t + 1) % 3 == 0) samples->push_back(get_cpu_load_percent());
    }
    double c1 = thread_cpu_seconds(relay.native_handle()), w1 = wall_seconds();
    long s1 = sent;
    sending = false;
    out.join();
    usleep(200000);   // the last datagrams on their way
    long r1 = received;
    draining = false;
    in.join();
    stop();
    relay.join();
    return measured{100.0 * (c1 - c0) / (w1 - w0), s1 - s0, r1 - r0};
}

// The peer: the same relaying as bare system calls.
std::atomic<bool> plain_running{true};
struct plain_route {
    int out_fd;
    sockaddr_in to;
};
void plain_relay(const std::vector<int>* in_fds, const std::vector<plain_route>* routes) {
    int ep = epoll_create1(0);
    for (size_t i = 0; i < in_fds->size(); i++) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, (*in_fds)[i], &e);
    }
    static char buf[65536];
    epoll_event events[256];
    while (plain_running) {
        int n = epoll_wait(ep, events, 256, 200);
        for (int i = 0; i < n; i++) {
            size_t k = events[i].data.u64;
            ssize_t len = recv((*in_fds)[k], buf, sizeof buf, MSG_DONTWAIT);
            if (len <= 0) continue;
            const plain_route& r = (*routes)[k];
            sendto(r.out_fd, buf, (size_t)len, 0, (const sockaddr*)&r.to, sizeof r.to);
        }
    }
    close(ep);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = atoi(argv[i + 1]);
        if (a == "--pairs") pairs = v;
        else if (a == "--rate") rate = v;
        else if (a == "--size") size = v;
        else if (a == "--seconds") seconds = v;
    }
    if (pairs < 1 || pairs > call_port_count / 2 || rate < 1 || size < 12 || size > 1400 || seconds < 3) {
        fprintf(stderr, "usage: %s [--pairs 1..256] [--rate N] [--size 12..1400] [--seconds 3..]\n", argv[0]);
        return 2;
    }
    rlimit nofile;
    getrlimit(RLIMIT_NOFILE, &nofile);
    nofile.rlim_cur = nofile.rlim_max;
    setrlimit(RLIMIT_NOFILE, &nofile);
    rtimestamp::init();
    lock_bypass = false;

    std::vector<phone> phones;
    for (int i = 0; i < 2 * phones_per_side; i++) phones.push_back(open_phone());

    // The legs: pair i is slots 2i (phone side A) and 2i + 1 (side B).
    std::vector<route> routes;
    static timeout timers[call_port_count];
    rtcp_timers = timers;
    srv_run_mutex.lock();
    for (int i = 0; i < 2 * pairs; i++) {
        str id = str::format("bench-%d", i);
        int slot = allocate_call_port(id, str("tag"));
        call_port& leg = call_ports[slot];
        leg.init(id);
        leg.use_ipv6 = false;
        if (!leg.rtp_socket4.open(0, c_127_0_0_1, false) || !leg.rtcp_socket4.open(0, c_127_0_0_1, false) ||
            !leg.passthrough_streams[media_kind_video].socket.open(0, c_127_0_0_1, false)) {
            fprintf(stderr, "cannot open the sockets of leg %d\n", slot);
            return 1;
        }
        int side = i % 2, pair = i / 2;
        int ph = side * phones_per_side + pair % phones_per_side;
        passthrough_stream& s = leg.passthrough_streams[media_kind_video];
        leg.set_passthrough_destination(s, ip_address(c_127_0_0_1, phones[(size_t)ph].port), true);
        leg.rtp_destinations = {slot ^ 1};
        routes.push_back(route{ph, s.socket.get_local_port()});
        timers[slot].start(rtp_thread_queue, rtimestamp::from_ms(5000 * slot / (2 * pairs)), callback(rtcp_tick, slot));
    }
    srv_run_mutex.unlock();

    printf("pass-through relaying: %d pairs, %d datagrams/s each way, %d bytes, %d s, %ld datagrams/s in\n", pairs,
           rate, size, seconds, (long)2 * pairs * rate);

    std::vector<int> samples;
    std::thread media(run_pbxsrv_rtp);
    measured m = measure(media, [] { rtp_thread_queue.request_stop(); }, &samples, phones, routes);

    // The same sockets for the plain relay.
    std::vector<int> in_fds;
    std::vector<plain_route> plain_routes;
    srv_run_mutex.lock();
    for (int slot = 0; slot < 2 * pairs; slot++) {
        in_fds.push_back(call_ports[slot].passthrough_streams[media_kind_video].socket.get_socket());
        const passthrough_stream& out = call_ports[slot ^ 1].passthrough_streams[media_kind_video];
        plain_routes.push_back(plain_route{out.socket.get_socket(), loopback(out.destination.port)});
    }
    srv_run_mutex.unlock();
    plain_running = true;
    std::thread plain(plain_relay, &in_fds, &plain_routes);
    measured p = measure(plain, [] { plain_running = false; }, nullptr, phones, routes);

    printf("media thread:        %5.1f%% of one core; %ld datagrams sent to the legs, %ld arrived at the phones\n",
           m.cpu_percent, m.sent, m.received);
    printf("  get_cpu_load_percent every 3 s:");
    for (int v : samples) printf(" %d", v);
    printf("\n");
    printf("plain epoll relay:   %5.1f%% of one core; %ld datagrams sent to the legs, %ld arrived at the phones\n",
           p.cpu_percent, p.sent, p.received);
    printf("ratio media thread / plain relay CPU: %.2f\n", p.cpu_percent > 0 ? m.cpu_percent / p.cpu_percent : 0.0);
    return m.sent > 0 && m.received * 100 >= m.sent * 99 ? 0 : 1;
}
