#include "sipserver/dns_sockets.h"

#include <map>

#include "core/log.h"
#include "core/udp.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/sip_ports.h"

mutex dns_socket_mutex;

namespace {

struct dns_socket {
    UDP udp;
    int family = 4;   // address bytes: 4 or 16
    int users = 0;    // queries in flight on it
};

std::map<unsigned, dns_socket> sockets;
unsigned next_socket = 1;
bool shared_logged[2] = {false, false};

int family_index(int family) { return family == 16 ? 1 : 0; }

int open_of_family_nolock(int family) {
    int n = 0;
    for (auto& s : sockets)
        if (s.second.family == family) n++;
    return n;
}

}  // namespace

unsigned open_dns_socket(const str& server) {
    int family = server.length() == 16 ? 16 : 4;
    bool opened_new = false;
    unsigned number = 0;
    {
        mutex_holder h(dns_socket_mutex);
        int open = open_of_family_nolock(family);
        bool& logged = shared_logged[family_index(family)];
        if (open < dns_max_sockets) {
            if (open < dns_max_sockets / 2) logged = false;
            dns_socket s;
            s.family = family;
            // Port 0: the kernel picks a free ephemeral port at random.
            if (s.udp.open(0, family == 16 ? str((char)0, 16) : str(), false)) {
                number = next_socket++;
                if (next_socket == 0) next_socket = 1;
                s.users = 1;
                sockets[number] = s;
                opened_new = true;
                if (log_enabled(LOG_SIP, 9))
                    write_log(LOG_SIP, 9, str::format("DNS: Query socket %u on port %d", number, s.udp.get_local_port()),
                              str::null);
            } else if (log_enabled(LOG_SIP, 2)) {
                write_log(LOG_SIP, 2, str("DNS: Cannot open a query socket"), str::null);
            }
        }
        if (!opened_new) {
            // At the bound (or out of descriptors): share the least used
            // socket of the family.
            dns_socket* best = nullptr;
            for (auto& s : sockets)
                if (s.second.family == family && (!best || s.second.users < best->users)) {
                    best = &s.second;
                    number = s.first;
                }
            if (!best) return 0;
            best->users++;
            if (!logged) {
                logged = true;
                if (log_enabled(LOG_SIP, 2))
                    write_log(LOG_SIP, 2,
                              str::format("DNS: %d sockets open, further queries share them", open), str::null);
            }
        }
    }
    // The network thread waits on the sockets that were open when it
    // started waiting; a new one needs it to look again.
    if (opened_new) wake_sip_network_thread();
    return number;
}

void release_dns_socket(unsigned socket) {
    if (socket == 0) return;
    mutex_holder h(dns_socket_mutex);
    auto it = sockets.find(socket);
    if (it == sockets.end()) return;
    if (--it->second.users > 0) return;
    // The last handle closes the socket; a reader that copied the handle
    // finishes its read first.
    sockets.erase(it);
}

bool send_on_dns_socket(unsigned socket, const ip_address& to, const str& packet) {
    UDP udp;
    {
        mutex_holder h(dns_socket_mutex);
        auto it = sockets.find(socket);
        if (it == sockets.end()) return false;
        udp = it->second.udp;
    }
    // The destination is set on the record the table shares; the resolver
    // sends only with dns_mutex held, so two sends never interleave here.
    if (!udp.set_destination(to)) return false;
    return udp.send(packet);
}

int dns_socket_local_port(unsigned socket) {
    mutex_holder h(dns_socket_mutex);
    auto it = sockets.find(socket);
    return it == sockets.end() ? 0 : it->second.udp.get_local_port();
}

int dns_sockets_size() {
    mutex_holder h(dns_socket_mutex);
    return (int)sockets.size();
}

std::vector<dns_socket_watch> dns_sockets_to_watch() {
    std::vector<dns_socket_watch> out;
    mutex_holder h(dns_socket_mutex);
    for (auto& s : sockets) {
        int fd = s.second.udp.get_socket();
        if (fd >= 0) out.push_back(dns_socket_watch{s.first, fd});
    }
    return out;
}

void read_dns_socket(const dns_socket_watch& w, void* buffer, int length) {
    UDP udp;
    {
        mutex_holder h(dns_socket_mutex);
        auto it = sockets.find(w.socket);
        if (it == sockets.end() || it->second.udp.get_socket() != w.fd) return;
        udp = it->second.udp;
    }
    str data;
    ip_address sender;
    udp.receive_from(data, sender, buffer, length);
    if (!data.empty()) dns_services.receive(data, sender, w.socket);
}
