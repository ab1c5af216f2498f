// IP addresses in their one byte form (4 bytes IPv4, 16 bytes IPv6, network
// order, empty = no address) and their text forms, access-list matching,
// address-text splitting, and the local address that reaches a destination.
//
// The text functions keep no state and run on any thread. The local-address
// cache and the route list are guarded by mutex_ip, which the functions
// below take themselves (the route list itself lives in core/netconf.cpp).
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "core/str.h"

class mutex;

struct ip_address {
    str address;   // 4 or 16 bytes, network order; empty means no address
    int port;      // 0 when not set

    ip_address() : port(0) {}
    ip_address(const str& a, int p) : address(a), port(p) {}
    bool operator==(const ip_address& o) const { return port == o.port && address == o.address; }
    bool operator!=(const ip_address& o) const { return !(*this == o); }
};

// Built once at start-up.
extern const str c_0_0_0_0;            // IPv4 wildcard, 4 zero bytes
extern const str c_0000000000000000;   // IPv6 wildcard, 16 zero bytes
extern const str c_127_0_0_1;          // 127.0.0.1 as bytes
extern const str c_localhost;          // "localhost"

// Whether the host may use IPv4 / IPv6 (set by the process frame).
extern bool system_ipv4;
extern bool system_ipv6;

// Guards the route list, the local-address cache, the MAC addresses, the name
// servers and the search domain.
extern mutex mutex_ip;

// --- text and byte forms ---------------------------------------------------
// Lenient: never fails. IPv4-looking text gives 4 bytes from whatever numbers
// it holds (each part's low 8 bits), IPv6-looking text 16 bytes (more when it
// has more than eight groups). "[...]" is unwrapped; no port is read.
str parse_ip_address(const str& text);
str ipv6_to_text(const str& bytes);                 // 16 bytes, "::" for the longest zero run
str ip_to_text(const str& bytes, bool brackets);    // "0.0.0.0" for any length but 4 and 16
str address_to_text(const ip_address& a);           // "1.2.3.4:5060", "[::1]:5060"
// Transport kind 1 udp, 2 tcp, 3 tls; any other kind is written as empty text.
str format_transport_address(int transport, const ip_address& a);
sockaddr_in to_sockaddr_in(const ip_address& a);
sockaddr_in6 to_sockaddr_in6(const ip_address& a);

// --- classifying text ----------------------------------------------------------
bool is_host_name(const str& text);     // a name rather than a numeric address
bool is_dotted_quad(const str& text);
// 127.0.0.1 or ::1 (the 4 or 16 address bytes).
bool is_loopback_address(const str& address);

// Host and port of "host:port" or "[v6]:port", both trimmed; the port is
// empty when there is none.
str host_of_address(const str& text);
str port_of_address(const str& text);

// --- access lists -------------------------------------------------------------------
// List of entries separated by blanks, tabs, CR, LF: "a.b.c.d/bits" (IPv4
// prefix), "localhost", or a plain address.
bool match_address_list(const str& address, const str& list);

// --- host facts -------------------------------------------------------------------------
// The local address that reaches dest (route list, cache, then a UDP connect
// probe); empty when none could be found. Takes mutex_ip itself.
str get_local_address(const str& dest);
// The same without a socket probe: cache, then the route list, else def.
str check_local_address(const str& dest, const str& def);
void clear_address_cache();
int get_address_cache_size();

// --- number conversions --------------------------------------------------------------------
str u64_to_bytes(uint64_t value, int n);   // n/2 low bytes, most significant first
unsigned is_hex_string(const str& text);   // hex value, 0 for any non-hex byte
