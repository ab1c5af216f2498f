// Taking, preparing and releasing a call leg (allocate_call_port,
// call_port::init with its two RTP/RTCP socket pairs, release_call_port
// with its DialogEND) against opening and closing the same two UDP socket
// pairs with plain socket/bind/close calls, in the same run. Prints the
// ratio (legs a second / socket-pair sets a second; goal at least 0.5) and
// the memory of the 512-leg table: its size in the program image and the
// growth of the resident set when all 512 legs are prepared at once.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "config/settings.h"
#include "core/ip.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/udp.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sipserver/pending_packet.h"

namespace {

void drain_events() {
    mutex_holder h(ctrl_queue_mutex);
    ctrl_queue.clear();
}

void BM_leg_cycle(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        str id = str::format("bench-%d", n++);
        int slot = allocate_call_port(id, str("tag"));
        if (slot < 0) {
            state.SkipWithError("no free leg");
            break;
        }
        call_port& leg = call_ports[slot];
        leg.init(id);
        leg.local_party.set_tag(str("tag"));
        release_call_port(slot);
        if ((n & 255) == 0) drain_events();
    }
    drain_events();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_leg_cycle)->MinTime(1.0);

// The sockets init opens, with nothing around them: an IPv4 and an IPv6
// RTP/RTCP pair on an even port of the same range, non-blocking, bound,
// with the type of service of setting tos_rtp, then closed.
int tos_byte = 0;

bool open_pair(int family, int port, int fds[2]) {
    for (int i = 0; i < 2; i++) {
        fds[i] = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fds[i] < 0) return false;
        int rc;
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)(port + i));
            rc = bind(fds[i], (sockaddr*)&a, sizeof a);
        } else {
            int on = 1;
            setsockopt(fds[i], IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons((uint16_t)(port + i));
            rc = bind(fds[i], (sockaddr*)&a, sizeof a);
        }
        if (rc != 0) return false;
        unsigned char b = (unsigned char)tos_byte;
        setsockopt(fds[i], IPPROTO_IP, IP_TOS, &b, 1);
    }
    return true;
}

void BM_socket_pairs(benchmark::State& state) {
    for (auto _ : state) {
        for (int attempt = 0; attempt < 10; attempt++) {
            int port = ((random_number() % 8192) + 49152) & ~1;
            int v4[2] = {-1, -1}, v6[2] = {-1, -1};
            bool ok = (!system_ipv4 || open_pair(AF_INET, port, v4)) && (!system_ipv6 || open_pair(AF_INET6, port, v6));
            for (int fd : {v4[0], v4[1], v6[0], v6[1]})
                if (fd >= 0) close(fd);
            if (ok) break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_socket_pairs)->MinTime(1.0);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

long resident_kib() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
    fclose(f);
    return kib;
}

// The resident set before the table is touched, with all 512 legs
// prepared, and after they are released again.
void report_memory() {
    long before = resident_kib();
    for (int i = 0; i < call_port_count; i++) {
        str id = str::format("mem-%d", i);
        int slot = allocate_call_port(id, str("tag"));
        if (slot >= 0) call_ports[slot].init(id);
    }
    long full = resident_kib();
    for (int i = 0; i < call_port_count; i++) {
        call_ports[i].local_party.set_tag(str("tag"));
        release_call_port(i);
    }
    drain_events();
    long after = resident_kib();
    printf("leg table: %zu bytes a record, %zu KiB for 512 records in the image\n", sizeof(call_port),
           sizeof(call_port) * call_port_count / 1024);
    printf("resident set: %ld KiB before, %ld KiB with 512 legs prepared (+%ld KiB, %ld bytes a leg), %ld KiB after "
           "their release\n",
           before, full, full - before, (full - before) * 1024 / call_port_count, after);
}

}  // namespace

int main(int argc, char** argv) {
    rtimestamp::init();
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // A private range, so the two sides compete for the same kind of ports.
    set_setting_raw(s_port_begin, str("49152"));
    set_setting_raw(s_port_end, str("57344"));
    set_setting_raw(s_timeout_connected, str("120"));
    set_setting_raw(s_max_call_duration, str("3600"));
    tos_byte = parse_tos(get_setting(s_tos_rtp));
    UDP probe;
    system_ipv6 = probe.open(0, c_0000000000000000, false);
    probe.close();
    printf("address families: IPv4 %s, IPv6 %s\n", system_ipv4 ? "yes" : "no", system_ipv6 ? "yes" : "no");
    report_memory();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double a = reporter.rate["BM_leg_cycle/min_time:1.000"];
    double b = reporter.rate["BM_socket_pairs/min_time:1.000"];
    if (a > 0 && b > 0) printf("ratio BM_leg_cycle / BM_socket_pairs: %.2f (%.0f/s vs %.0f/s; goal >= 0.5)\n", a / b, a, b);
    return 0;
}
