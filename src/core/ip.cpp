/*
 * Converts addresses between text and raw bytes in network order (4 for IPv4, 16 for IPv6),
 * classifies and matches them, and finds the local address that faces a destination. The byte form
 * links the parts: the parser produces it, and the formatters and socket address builders go by
 * its length. A local address is sought in the cache, then in the route list, and only
 * get_local_address goes on to ask the system through a socket. The cache is shared between
 * threads and touched only under mutex_ip.
 */
#include "core/ip.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "core/mutex.h"
#include "core/netconf.h"

// These address constants are raw bytes, not text, so they compare equal only to values in the
// byte form.
const str c_0_0_0_0((byte)0, (byte)0, (byte)0, (byte)0);
const str c_0000000000000000((char)0, 16);
const str c_127_0_0_1((byte)127, (byte)0, (byte)0, (byte)1);
const str c_localhost("localhost");

bool system_ipv4 = true;
bool system_ipv6 = true;

// Guards local_address_cache and is also held while the route list is searched through
// find_route_nolock.
mutex mutex_ip;

// Destination address bytes -> local address bytes (under mutex_ip).
static std::map<str, str> local_address_cache;

// A function-local constant is ready even when another file's start-up code
// calls in here before this file's globals are built.
static const str& blanks_and_line_ends() {
    static const str s(" \t\r\n");
    return s;
}

static int hex_value(unsigned c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------
// Text and byte forms

str parse_ip_address(const str& input) {
    str text = input;
    int n = text.length();
    if (n > 2 && text.at(0) == '[' && text.at(n - 1) == ']') {
        text = text.substr(1, n - 2);
        n = text.length();
    }

    bool v6 = false;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == '.') break;
        if (c == ':') {
            v6 = true;
            break;
        }
    }

    if (!v6) {
        byte b[4];
        // Only the low byte of each number is kept, so 257 would become 1. Nothing is rejected
        // here; is_dotted_quad is the test for well-formed text.
        for (int i = 0; i < 4; i++) b[i] = (byte)(text.word(i, '.').to_int() & 0xff);
        return str(b[0], b[1], b[2], b[3]);
    }

    // IPv6: one group per ":"; only the last four bytes of a group count.
    // The result is built in a growing byte buffer: text with more than eight
    // groups yields more than 16 bytes, as callers that validate expect.
    std::string out;
    out.reserve(16);
    // Holds the last four characters of the current group. The '0' filling pads short groups on
    // the left, so "1" is read as "0001".
    char window[4] = {'0', '0', '0', '0'};
    int groups = 0;
    int gap = 0;
    // Writes the window as two bytes and resets it for the next group. A character that is not a
    // hex digit counts as 0.
    auto emit = [&]() {
        int d[4];
        for (int k = 0; k < 4; k++) {
            int v = hex_value((unsigned char)window[k]);
            d[k] = v < 0 ? 0 : v;
        }
        out.push_back((char)(d[0] * 16 + d[1]));
        out.push_back((char)(d[2] * 16 + d[3]));
        window[0] = window[1] = window[2] = window[3] = '0';
        groups++;
    };
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == ':') {
            // Must come before emit, which raises groups: gap is the index of the empty group
            // between the two colons. For "1::2" it is 1, and the groups emitted are 1, 0 and 2.
            if (i > 0 && text.at(i - 1) == ':') gap = groups;
            emit();
        } else {
            window[0] = window[1];
            window[1] = window[2];
            window[2] = window[3];
            window[3] = (char)c;
        }
    }
    emit();
    // A "::" at either end stands for the zero groups by itself: the empty
    // text before (or after) it is no group of its own. Counted as one, a
    // single compressed group at an end (which ipv6_to_text writes, as in
    // "::2:3:4:5:6:7:8") would read back as 18 bytes.
    if (n >= 2 && text.at(0) == ':' && text.at(1) == ':' && out.size() >= 4) {
        // Dropping the first group moves the others down by one, so gap has to follow. "::1" goes
        // from 6 bytes to 4 and its gap from 1 to 0.
        out.erase(0, 2);
        if (gap > 0) gap--;
    }
    if (n >= 2 && text.at(n - 1) == ':' && text.at(n - 2) == ':' && out.size() >= 4) out.resize(out.size() - 2);
    if (out.size() < 16) {
        // The missing zeros go in right after the empty group that "::" left. For "1::2" there are
        // 6 bytes and gap is 1, so 10 zeros are inserted at offset 4, which puts the 2 in the last
        // group.
        size_t at = (size_t)gap * 2 + 2;
        // insert throws when the position lies beyond the end of the string.
        if (at > out.size()) at = out.size();
        out.insert(at, 16 - out.size(), '\0');
    }
    return str(out.data(), (int)out.size());
}

str ipv6_to_text(const str& bytes) {
    if (bytes.length() != 16) return str();
    unsigned g[8];
    for (int i = 0; i < 8; i++) g[i] = bytes.at(2 * i) * 256 + bytes.at(2 * i + 1);

    // The longest run of zero groups (the first of equal runs); a single
    // zero group counts.
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) j++;
        // The strict comparison keeps the first of two equally long runs.
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }

    auto groups_text = [&](int from, int to) {
        std::string s;
        char buf[8];
        for (int i = from; i < to; i++) {
            if (i > from) s += ':';
            snprintf(buf, sizeof buf, "%x", g[i]);
            s += buf;
        }
        return s;
    };
    std::string t;
    if (best_start < 0) {
        t = groups_text(0, 8);
    } else {
        // Either side may be an empty range, which gives no text, so sixteen zero bytes become
        // "::". The groups 2001:db8:0:0:1:0:0:1 become "2001:db8::1:0:0:1", since the first zero
        // run wins.
        t = groups_text(0, best_start) + "::" + groups_text(best_start + best_len, 8);
    }
    return str::from(t);
}

str ip_to_text(const str& bytes, bool brackets) {
    if (bytes.length() == 4)
        return str::format("%d.%d.%d.%d", (int)bytes.at(0), (int)bytes.at(1), (int)bytes.at(2), (int)bytes.at(3));
    if (bytes.length() == 16) {
        str t = ipv6_to_text(bytes);
        return brackets ? str::format("[%s]", t) : t;
    }
    // Any other length, an empty address included, prints as the IPv4 wildcard, so the text alone
    // does not show that no address was set.
    return str("0.0.0.0");
}

// The brackets keep the colons of an IPv6 address apart from the one before the port.
str address_to_text(const ip_address& a) {
    if (a.address.length() == 16) return str::format("[%s]:%d", ipv6_to_text(a.address), a.port);
    return str::format("%s:%d", ip_to_text(a.address, false), a.port);
}

static const char* transport_name(int transport) {
    switch (transport) {
    case 1: return "udp";
    case 2: return "tcp";
    case 3: return "tls";
    default: return "";
    }
}

// Transport 3 with ::1 and port 5061 gives "tls:[::1]:5061". An unknown transport leaves the text
// starting with ":".
str format_transport_address(int transport, const ip_address& a) {
    const char* t = transport_name(transport);
    if (a.address.length() == 16)
        return str::format("%S:[%s]:%d", t, ipv6_to_text(a.address), a.port);
    return str::format("%S:%s:%d", t, ip_to_text(a.address, false), a.port);
}

sockaddr_in to_sockaddr_in(const ip_address& a) {
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)a.port);
    byte b[4] = {0, 0, 0, 0};
    // A shorter address leaves the remaining bytes 0, and of a longer one only the first four are
    // used.
    for (int i = 0; i < 4 && i < a.address.length(); i++) b[i] = (byte)a.address.at(i);
    memcpy(&sa.sin_addr, b, 4);
    return sa;
}

sockaddr_in6 to_sockaddr_in6(const ip_address& a) {
    sockaddr_in6 sa;
    memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons((uint16_t)a.port);
    // With any other length the address stays all zero, which is the IPv6 wildcard. An IPv4
    // address is not mapped into IPv6 here.
    if (a.address.length() == 16) {
        byte b[16];
        for (int i = 0; i < 16; i++) b[i] = (byte)a.address.at(i);
        memcpy(&sa.sin6_addr, b, 16);
    }
    return sa;
}

// ---------------------------------------------------------------------------
// Classifying text

static bool is_byte_integer(const str& w) {
    if (!w.is_integer()) return false;
    int v = w.to_int();
    return v >= 0 && v <= 255;
}

static bool four_byte_words(const str& text) {
    static const str dot(".");
    for (int i = 0; i < 4; i++)
        if (!is_byte_integer(text.word(i, dot))) return false;
    // A fifth word means too many parts, so "1.2.3.4.5" is refused.
    return text.word(4, dot).empty();
}

bool is_host_name(const str& text) {
    int n = text.length();
    if (n > 2 && text.at(0) == '[' && text.at(n - 1) == ']') return false;
    int colons = 0;
    bool only_hex = true;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == ':')
            colons++;
        else if (hex_value(c) < 0) {
            only_hex = false;
            break;
        }
    }
    // Two colons are required because a name can consist of hex letters alone: "cafe" and
    // "cafe:5060" are still names, while "fe80::1" is an address.
    if (only_hex && colons >= 2) return false;
    if (four_byte_words(text)) return false;
    return true;
}

bool is_dotted_quad(const str& text) { return four_byte_words(text); }

bool is_loopback_address(const str& address) {
    static const str v4 = str((byte)127, (byte)0, (byte)0, (byte)1);
    if (address.length() == 4) return address == v4;
    if (address.length() != 16) return false;
    for (int i = 0; i < 15; i++)
        if (address.at(i) != 0) return false;
    return address.at(15) == 1;
}

// "[::1]:5060" gives "::1" and "host:5060" gives "host". An IPv6 address needs its brackets, or it
// is cut at its first colon. Text with neither a port nor a closed bracket comes back whole and
// untrimmed.
str host_of_address(const str& text) {
    int n = text.length();
    bool bracket = false;
    int start = 0;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == '[' && !bracket) {
            bracket = true;
            start = i + 1;
        } else if (c == ']' && bracket) {
            return text.substr(start, i - start).trim(blanks_and_line_ends());
        } else if (c == ':' && !bracket) {
            return text.left(i).trim(blanks_and_line_ends());
        }
    }
    return text;
}

// Colons inside brackets are skipped, so "[::1]:5060" gives "5060". The result is text that has
// not been checked to be a number; it is empty when no port is given.
str port_of_address(const str& text) {
    int n = text.length();
    bool bracket = false;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == '[')
            bracket = true;
        else if (c == ']')
            bracket = false;
        else if (c == ':' && !bracket)
            return text.substr(i + 1).trim(blanks_and_line_ends());
    }
    return str();
}

// ---------------------------------------------------------------------------
// Access lists

static bool match_list_entry(const str& address, const str& entry) {
    int slash = entry.find("/");
    if (slash >= 0) {
        str bits_text = entry.substr(slash + 1);
        int bits = bits_text.to_int();
        if (!bits_text.empty() && bits >= 0 && bits <= 32) {
            // A prefix compares four bytes, so it can only describe IPv4
            // addresses; an IPv6 address never falls into it (its first
            // four bytes say nothing about an IPv4 network).
            if (address.length() != 4) return false;
            str net = parse_ip_address(entry.left(slash));
            uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
            uint32_t a = 0, b = 0;
            for (int i = 0; i < 4; i++) {
                a = (a << 8) | address.at(i);
                b = (b << 8) | net.at(i);
            }
            return (a & mask) == (b & mask);
        }
    }
    // The name stands for the IPv4 loopback only; ::1 has to be listed by itself.
    if (entry.equals_nocase(c_localhost)) return address == c_127_0_0_1;
    // Comparing bytes makes the spelling irrelevant: "::1" and "0:0:0:0:0:0:0:1" are the same
    // entry.
    return parse_ip_address(entry) == address;
}

// The address is in byte form, the list is text split at blanks and line ends. The first empty
// word ends the search, so an empty list matches nothing.
bool match_address_list(const str& address, const str& list) {
    for (int i = 0;; i++) {
        str entry = list.word(i, blanks_and_line_ends());
        if (entry.empty()) return false;
        if (match_list_entry(address, entry)) return true;
    }
}

// ---------------------------------------------------------------------------
// Local address toward a destination

static bool is_wildcard(const str& a) { return a == c_0_0_0_0 || a == c_0000000000000000; }

// Caller holds mutex_ip. True when the cache or the route list decided.
static bool lookup_local_nolock(const str& dest, str& local) {
    // The cache is asked before the route list, so an answer already stored hides a later route
    // change until clear_address_cache is called.
    auto it = local_address_cache.find(dest);
    if (it != local_address_cache.end()) {
        local = it->second;
        return true;
    }
    if (find_route_nolock(dest, local)) {
        // A route found with an empty local address still counts as decided: it is not cached, and
        // get_local_address returns it without probing.
        if (!local.empty()) local_address_cache[dest] = local;
        return true;
    }
    return false;
}

// Connecting a datagram socket sends nothing; it makes the system choose a route and with it a
// source address, which getsockname then reads. The result is empty when any step fails, for
// example when there is no route.
static str probe_local_address(const str& dest) {
    bool v6 = dest.length() == 16;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return str();
    str result;
    ip_address to(dest, 5060);
    int rc;
    if (v6) {
        sockaddr_in6 sa = to_sockaddr_in6(to);
        rc = ::connect(fd, (sockaddr*)&sa, sizeof sa);
    } else {
        sockaddr_in sa = to_sockaddr_in(to);
        rc = ::connect(fd, (sockaddr*)&sa, sizeof sa);
    }
    if (rc == 0) {
        if (v6) {
            sockaddr_in6 me;
            socklen_t len = sizeof me;
            if (getsockname(fd, (sockaddr*)&me, &len) == 0 && me.sin6_family == AF_INET6)
                result = str(&me.sin6_addr, 16);
        } else {
            sockaddr_in me;
            socklen_t len = sizeof me;
            if (getsockname(fd, (sockaddr*)&me, &len) == 0 && me.sin_family == AF_INET)
                result = str(&me.sin_addr, 4);
        }
    }
    ::close(fd);
    return result;
}

str get_local_address(const str& dest) {
    {
        // The inner block releases the lock before the probe, so other threads do not wait on its
        // system calls.
        mutex_holder h(mutex_ip);
        str local;
        if (lookup_local_nolock(dest, local)) return local;
    }
    // The probe runs without the lock; two threads may probe the same
    // destination at once and the later result simply replaces the first.
    str result = probe_local_address(dest);
    // A failed probe is not cached, so the next call tries again, for instance once the network is
    // up.
    if (!result.empty()) {
        mutex_holder h(mutex_ip);
        local_address_cache[dest] = result;
    }
    return result;
}

// Unlike get_local_address this never opens a socket: what neither the cache nor the route list
// decides gets def.
str check_local_address(const str& dest, const str& def) {
    if (dest.empty() || is_wildcard(dest)) return def;
    mutex_holder h(mutex_ip);
    str local;
    if (lookup_local_nolock(dest, local)) return local;
    return def;
}

void clear_address_cache() {
    mutex_holder h(mutex_ip);
    local_address_cache.clear();
}

int get_address_cache_size() {
    mutex_holder h(mutex_ip);
    return (int)local_address_cache.size();
}

// ---------------------------------------------------------------------------
// Number conversions

str u64_to_bytes(uint64_t value, int n) {
    // n counts hex digits, two to a byte: value 0x1234 with n 4 gives the bytes 12 34. An odd
    // digit is dropped, and n below 2 gives an empty result.
    int count = n / 2;
    if (count <= 0) return str();
    std::string out((size_t)count, '\0');
    for (int i = 0; i < count; i++) {
        int shift = 8 * (count - 1 - i);
        // Shifting a 64-bit value by 64 or more is undefined, so bytes beyond the eighth from the
        // end are set to 0 directly.
        out[i] = shift >= 64 ? 0 : (char)((value >> shift) & 0xff);
    }
    return str(out.data(), count);
}

// Returns the value, not a yes or no: empty text, text with a non-hex character and "0" all give
// 0. Beyond eight digits only the last eight remain, so "1234567890" gives 0x34567890.
unsigned is_hex_string(const str& text) {
    unsigned v = 0;
    for (int i = 0; i < text.length(); i++) {
        int d = hex_value(text.at(i));
        if (d < 0) return 0;
        v = (v << 4) | (unsigned)d;
    }
    return v;
}
