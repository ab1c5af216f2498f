/*
 * Collects the host's MAC addresses, routes, name servers and search domain into shared state
 * guarded by mutex_ip, and answers lookups from it. read_network_configuration clears that state
 * and refills it from the route setting and the host files, adding default name servers if none
 * were found. The getters return copies or text built under the lock. The ARP lookup stands apart:
 * it reads its file afresh on each call and uses none of the shared state.
 */
#include "core/netconf.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"

namespace {

struct route_entry {
    str network;   // configured network AND mask
    str mask;
    str local;
};

// All under mutex_ip.
std::vector<route_entry> route_list;
// Raw 6-byte addresses; being a set, it keeps one copy when several interfaces share an address.
std::set<str> mac_addresses;
std::vector<str> dns_servers;
str dns_search_domain;

// Its own lock: files are read while mutex_ip is held.
std::mutex host_root_lock;
str host_root;

// Host files are small; anything beyond this is not a real one.
const size_t max_host_file = 4 * 1024 * 1024;

// The whole file, or empty when it cannot be read.
str read_host_file(const char* absolute_path) {
    str path = host_file_path(absolute_path);
    std::string name = path.to_string();
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return str();
    std::string data;
    char buf[8192];
    // Reads to the end instead of asking for the size first, since files under /proc report none.
    // A read error also ends the loop and leaves what was read so far; a file over the limit is
    // cut, not refused.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, (size_t)n);
        if (data.size() >= max_host_file) break;
    }
    ::close(fd);
    return str::from(data);
}

// Calls f for every line (without its CR LF).
template <typename F>
void for_each_line(const str& text, F f) {
    int n = text.length();
    int start = 0;
    // i runs up to n itself so that a last line without a line feed is still delivered. Text that
    // ends in a line feed, and empty text, therefore give one final empty line, which f must
    // accept.
    for (int i = 0; i <= n; i++) {
        if (i == n || text.at(i) == '\n') {
            str line = text.substr(start, i - start);
            if (line.length() > 0 && line.at(line.length() - 1) == '\r') line = line.left(line.length() - 1);
            f(line);
            start = i + 1;
        }
    }
}

str upper_hex(const str& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < bytes.length(); i++) {
        s += digits[bytes.at(i) >> 4];
        s += digits[bytes.at(i) & 15];
    }
    return str::from(s);
}

const str& blanks() {
    static const str s(" \t\r\n");
    return s;
}

void read_interfaces_nolock() {
    str dev = read_host_file("/proc/net/dev");
    for_each_line(dev, [](const str& line) {
        int colon = line.find(":");
        // The heading lines of /proc/net/dev have no colon and are skipped here.
        if (colon < 0) return;
        str name = line.left(colon).trim(blanks());
        if (name.empty()) return;
        // The socket only carries the ioctl; nothing is sent on it. A failure skips this
        // interface, and the next line tries again.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (log_enabled(LOG_GENERAL, 1))
                write_log(LOG_GENERAL, 1, str::format("Unable to open device %s:", name), str::null);
            return;
        }
        ifreq req;
        memset(&req, 0, sizeof req);
        // The name comes from a file: it is cut to the request's field and
        // always NUL-terminated.
        int len = name.length() < IFNAMSIZ - 1 ? name.length() : IFNAMSIZ - 1;
        memcpy(req.ifr_name, name.data(), (size_t)len);
        req.ifr_addr.sa_family = AF_INET;
        if (ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
            str mac(req.ifr_hwaddr.sa_data, 6);
            if (mac != str((char)0, 6) && is_plausible_mac(mac)) mac_addresses.insert(mac);
        }
        ::close(fd);
    });
}

void read_resolv_conf_nolock() {
    str conf = read_host_file("/etc/resolv.conf");
    for_each_line(conf, [](const str& line) {
        str key = line.word(0, ' ');
        if (key == "nameserver") {
            str server = line.word(1, ' ');
            if (!server.empty() && !is_host_name(server)) {
                // Lenient parsing gives more than 16 bytes for a text of more
                // than eight groups: that is no address to ask.
                str a = parse_ip_address(server);
                if (a.length() == 4 || a.length() == 16) add_dns_server(a);
            }
        } else if (key == "search") {
            // Only the first domain of a search line is kept, and a later search line replaces an
            // earlier one.
            dns_search_domain = line.word(1, ' ');
        }
    });
}

}  // namespace

void set_host_root(const str& dir) {
    std::lock_guard<std::mutex> g(host_root_lock);
    host_root = dir;
}

str host_file_path(const char* absolute_path) {
    std::lock_guard<std::mutex> g(host_root_lock);
    // Plain concatenation: root "/tmp/fix" and "/etc/resolv.conf" give "/tmp/fix/etc/resolv.conf".
    return host_root + str(absolute_path);
}

// The route list text (setting ip_routing_list): the frame installs the
// settings' reader at start-up; until then there are no routes.
static str no_routing_list() { return str(); }
static str (*routing_list_source)() = no_routing_list;

void set_routing_list_source(str (*source)()) {
    mutex_holder h(mutex_ip);
    routing_list_source = source ? source : no_routing_list;
}

void read_routing_list() {
    route_list.clear();
    // The source runs with mutex_ip held, so one that locks mutex_ip itself would count as a
    // nested entry.
    str list = routing_list_source();
    for (int i = 0;; i++) {
        str entry = list.word(i, ' ');
        if (entry.empty()) break;
        str network = parse_ip_address(entry.word(0, '/'));
        str mask = parse_ip_address(entry.word(1, '/'));
        str local = parse_ip_address(entry.word(2, '/'));
        // A skipped entry never reaches the list, so destinations it covers fall through to the
        // other routes.
        if (local == c_0_0_0_0 || local == c_0000000000000000) continue;
        route_list.push_back(route_entry{and_strings(network, mask), mask, local});
    }
}

// The first match in setting order wins, not the narrowest, so a narrow route has to be listed
// before a wide one that contains it. The length check keeps IPv4 (4 bytes) and IPv6 (16 bytes)
// apart. When nothing matches, local is left as the caller had it.
bool find_route_nolock(const str& dest, str& local) {
    for (const route_entry& r : route_list) {
        if (r.network.length() != dest.length()) continue;
        if (and_strings(dest, r.mask) == r.network) {
            local = r.local;
            return true;
        }
    }
    return false;
}

void add_dns_server(const str& address) {
    for (const str& s : dns_servers)
        if (s == address) return;
    dns_servers.push_back(address);
}

void read_network_configuration() {
    mutex_holder h(mutex_ip);
    mac_addresses.clear();
    // Read afresh, so a second reading does not keep stale servers.
    dns_servers.clear();
    dns_search_domain = str();
    read_routing_list();
    read_interfaces_nolock();
    read_resolv_conf_nolock();
    // Reached when resolv.conf gave no usable server. With both families on, the IPv6 defaults
    // come before the IPv4 one; with neither on, the list stays empty.
    if (dns_servers.empty()) {
        if (system_ipv6) {
            add_dns_server(parse_ip_address(str("FEC0:0:0:FFFF::1")));
            add_dns_server(parse_ip_address(str("FEC0:0:0:FFFF::2")));
            add_dns_server(parse_ip_address(str("FEC0:0:0:FFFF::3")));
        }
        if (system_ipv4) add_dns_server(parse_ip_address(str("127.0.0.1")));
    }
}

std::vector<str> get_dns_servers() {
    mutex_holder h(mutex_ip);
    return dns_servers;
}

str get_dns_search_domain() {
    mutex_holder h(mutex_ip);
    return dns_search_domain;
}

str get_mac_addresses() {
    mutex_holder h(mutex_ip);
    str out;
    // Addresses come out in the set's order, so the text does not depend on the order of the
    // interfaces.
    for (const str& m : mac_addresses) {
        if (!out.empty()) out += ' ';
        out += upper_hex(m);
    }
    return out;
}

// Needs at least three bytes. Only addresses starting with 00 can fail, and then only for the
// prefixes 00 00 00, 00 1A 1B and 00 2A 2B; 00 1A 2B passes.
bool is_plausible_mac(const str& mac) {
    if (mac.at(0) != 0) return true;
    unsigned b1 = mac.at(1), b2 = mac.at(2);
    if (b1 == 0x00 && b2 == 0x00) return false;
    if (b1 == 0x1A && b2 == 0x1B) return false;
    if (b1 == 0x2A && b2 == 0x2B) return false;
    return true;
}

str get_mac_address_from_arp(const str& address) {
    str wanted = ip_to_text(address, false);
    str arp = read_host_file("/proc/net/arp");
    str found;
    bool done = false;
    for_each_line(arp, [&](const str& line) {
        // for_each_line cannot be stopped early, so done makes the first matching line stand.
        // Addresses are compared as text.
        if (done || line.word(0, ' ') != wanted) return;
        str hw = line.word(3, ' ');
        // Six hex pairs and five separators make 17 characters. Pair i starts at i * 3, so
        // 00:1a:2b:3c:4d:5e becomes 001A2B3C4D5E.
        if (hw.length() != 17) return;
        str out;
        for (int i = 0; i < 6; i++) out += hw.substr(i * 3, 2);
        found = out.to_upper();
        done = true;
    });
    return found;
}
