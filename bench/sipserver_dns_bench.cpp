// Name resolution through dns_resolver against glibc's asynchronous
// getaddrinfo_a, in one run, against the same name server: N distinct A
// names (n0.SUFFIX ... n{N-1}.SUFFIX) resolved with at most WINDOW questions
// in flight, then the same names again (dns_resolver answers from its
// cache; glibc keeps no cache and asks again). Prints both figures and the
// ratios. Run by bench/sipserver_dns_bench.sh, which starts dnsmasq in a
// private network namespace whose resolv.conf names it.
//
//   sipserver_dns_bench --nameserver ADDR [--names N] [--suffix S] [--window W]
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ip.h"
#include "core/mutex.h"
#include "core/netconf.h"
#include "core/timer.h"
#include "core/udp.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/dns_sockets.h"
#include "sipserver/sip_network.h"

namespace {

int answered = 0;
void count_answer(int) { answered++; }

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string name_of(int i, const std::string& suffix) { return "n" + std::to_string(i) + "." + suffix; }

// Serves the DNS socket and the resolver's timers until every name is answered.
double run_resolver(int names, const std::string& suffix, int window, int& positive) {
    answered = 0;
    int started = 0;
    double t0 = now_s();
    while (answered < names) {
        while (started < names && started - answered < window) {
            dns_services.resolve(str::from(name_of(started, suffix)), dns_a, callback(count_answer, started));
            started++;
        }
        rtimestamp now;
        int serial = 0;
        int wait = sip_thread_queue.time_to_next(now, serial, true);
        if (wait == 0) {
            sip_thread_queue.execute_first();
            continue;
        }
        // Each query has a socket of its own.
        std::vector<dns_socket_watch> dns = dns_sockets_to_watch();
        std::vector<pollfd> fds;
        for (const dns_socket_watch& w : dns) fds.push_back(pollfd{w.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), wait < 0 || wait > 100 ? 100 : wait) <= 0) continue;
        static char buffer[65536];
        for (size_t i = 0; i < dns.size(); i++)
            if (fds[i].revents & (POLLIN | POLLERR)) read_dns_socket(dns[i], buffer, sizeof buffer);
        if (now_s() - t0 > 300) break;
    }
    double t = now_s() - t0;
    positive = 0;
    for (int i = 0; i < names; i++) {
        str v;
        if (dns_services.lookup(str::from(name_of(i, suffix)), dns_a, v) && !v.empty()) positive++;
    }
    return t;
}

double run_cache(int names, const std::string& suffix, int& hits) {
    hits = 0;
    double t0 = now_s();
    for (int i = 0; i < names; i++) {
        str c = dns_services.canonical_name(str::from(name_of(i, suffix)));
        str v;
        if (dns_services.lookup(c, dns_a, v) && !v.empty()) hits++;
    }
    return now_s() - t0;
}

double run_getaddrinfo_a(int names, const std::string& suffix, int window, int& positive) {
    positive = 0;
    std::vector<std::string> hosts(names);
    for (int i = 0; i < names; i++) hosts[i] = name_of(i, suffix);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    double t0 = now_s();
    for (int base = 0; base < names; base += window) {
        int n = names - base < window ? names - base : window;
        std::vector<gaicb> cbs(n);
        std::vector<gaicb*> list(n);
        for (int i = 0; i < n; i++) {
            memset(&cbs[i], 0, sizeof cbs[i]);
            cbs[i].ar_name = hosts[base + i].c_str();
            cbs[i].ar_request = &hints;
            list[i] = &cbs[i];
        }
        if (getaddrinfo_a(GAI_WAIT, list.data(), n, nullptr) != 0) {
            // Some failed; every request has its own status below.
        }
        for (int i = 0; i < n; i++) {
            if (gai_error(&cbs[i]) == 0 && cbs[i].ar_result) positive++;
            if (cbs[i].ar_result) freeaddrinfo(cbs[i].ar_result);
        }
    }
    return now_s() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    lock_bypass = true;
    std::string nameserver = "127.0.0.2", suffix = "bench.test";
    int names = 10000, window = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--nameserver") nameserver = argv[i + 1];
        else if (a == "--names") names = atoi(argv[i + 1]);
        else if (a == "--suffix") suffix = argv[i + 1];
        else if (a == "--window") window = atoi(argv[i + 1]);
    }
    // The resolver's server list comes from a scratch resolv.conf.
    char tmpl[] = "/tmp/dns-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    mkdir((root + "/etc").c_str(), 0755);
    FILE* f = fopen((root + "/etc/resolv.conf").c_str(), "w");
    fprintf(f, "nameserver %s\n", nameserver.c_str());
    fclose(f);
    set_host_root(str::from(root));
    read_network_configuration();
    if (!dns_port4.open(0, c_0_0_0_0, false)) {
        fprintf(stderr, "sipserver_dns_bench: cannot open the DNS socket\n");
        return 2;
    }

    int ok1 = 0, ok2 = 0, ok3 = 0, ok4 = 0;
    double gai1 = run_getaddrinfo_a(names, suffix, window, ok3);
    double ours = run_resolver(names, suffix, window, ok1);
    double cached = run_cache(names, suffix, ok2);
    double gai2 = run_getaddrinfo_a(names, suffix, window, ok4);

    printf("names %d, window %d, name server %s\n", names, window, nameserver.c_str());
    printf("dns_resolver     first pass  %8.3f s  %10.0f names/s  (%d answered)\n", ours, names / ours, ok1);
    printf("getaddrinfo_a    first pass  %8.3f s  %10.0f names/s  (%d answered)\n", gai1, names / gai1, ok3);
    printf("dns_resolver     cache pass  %8.3f s  %10.0f names/s  (%d hits)\n", cached, names / cached, ok2);
    printf("getaddrinfo_a    second pass %8.3f s  %10.0f names/s  (%d answered)\n", gai2, names / gai2, ok4);
    printf("ratio first pass (dns_resolver / getaddrinfo_a, names per second): %.2f\n", gai1 / ours);
    printf("ratio second pass (cache / getaddrinfo_a): %.1f\n", gai2 / cached);
    dns_services.clear();
    std::string cmd = "rm -rf '" + root + "'";
    (void)system(cmd.c_str());
    return ok1 == names && ok2 == names ? 0 : 1;
}
