// What the stand-alone SIP driver tools share: a scratch host root whose
// resolv.conf names only the given name server, the SIP and DNS sockets, and
// one pass over the SIP timers and sockets.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ip.h"
#include "core/netconf.h"
#include "core/text.h"
#include "core/timer.h"
#include "core/udp.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/dns_sockets.h"
#include "sipserver/sip_network.h"
#include "sipserver/sip_ports.h"

struct driver_network {
    std::string nameserver;   // empty: no name server at all
    std::string search;       // the resolv.conf search domain, if any
    int port = 5060;          // the SIP port on 127.0.0.1 ("udp:1")
    bool ask_aaaa = true;     // false: IPv6 stays off, so no AAAA questions
};

// Creates the scratch directory (its path in scratch) with etc/resolv.conf,
// reads the network configuration from it and opens the DNS and SIP sockets.
inline bool open_driver_network(const char* prefix, const driver_network& net, std::string& scratch) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) return false;
    scratch = name.data();
    mkdir((scratch + "/etc").c_str(), 0755);
    FILE* f = fopen((scratch + "/etc/resolv.conf").c_str(), "w");
    if (!f) return false;
    if (!net.nameserver.empty()) fprintf(f, "nameserver %s\n", net.nameserver.c_str());
    if (!net.search.empty()) fprintf(f, "search %s\n", net.search.c_str());
    fclose(f);
    set_host_root(str::from(scratch));
    bool v6 = system_ipv6;
    system_ipv6 = false;   // no built-in site-local servers
    system_ipv4 = !net.nameserver.empty();
    read_network_configuration();
    system_ipv4 = true;
    if (net.ask_aaaa) system_ipv6 = v6;
    if (!dns_port4.open(0, c_0_0_0_0, true)) return false;
    UDP sip;
    if (!sip.open(net.port, c_127_0_0_1, true)) return false;
    sip_udp_ports[str("udp:1")] = sip;
    return true;
}

inline void remove_driver_scratch(const std::string& scratch) {
    if (scratch.empty()) return;
    std::string cmd = "rm -rf '" + scratch + "'";
    (void)system(cmd.c_str());
}

// One pass: runs the first due SIP job, or waits at most wait_cap_ms for the
// SIP and DNS sockets and serves what arrived. on_datagram(port name, data,
// sender) takes each SIP datagram.
template <typename H>
void serve_driver_pass(int wait_cap_ms, H on_datagram) {
    rtimestamp now;
    int serial = 0;
    int wait = sip_thread_queue.time_to_next(now, serial, true);
    if (wait == 0) {
        sip_thread_queue.execute_first();
        return;
    }
    if (wait < 0 || wait > wait_cap_ms) wait = wait_cap_ms;
    std::vector<pollfd> fds;
    std::vector<str> names;
    for (auto& p : sip_udp_ports) {
        fds.push_back({p.second.get_socket(), POLLIN, 0});
        names.push_back(p.first);
    }
    std::vector<dns_socket_watch> dns = dns_sockets_to_watch();
    for (const dns_socket_watch& w : dns) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), wait) <= 0) return;
    for (size_t i = 0; i < names.size(); i++) {
        if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
        str data;
        ip_address sender;
        sip_udp_ports[names[i]].receive(data, sender);
        on_datagram(names[i], data, sender);
    }
    static char buffer[65536];
    for (size_t i = 0; i < dns.size(); i++)
        if (fds[names.size() + i].revents & (POLLIN | POLLERR)) read_dns_socket(dns[i], buffer, sizeof buffer);
}
