// The DNS stub resolver of the SIP server, with its answer cache.
//
// Recursive queries go over UDP to port 53 of the host's name servers
// (resolv.conf, with its search domain for names without a dot). Every
// answer is cached for its TTL, at least 60 seconds; a name without a
// record of the type, or one that no server answered, gets an empty
// (negative) entry. Asynchronous callers follow one pattern:
//     str name = dns_services.canonical_name(host);
//     if (!dns_services.lookup(name, type, value))
//         dns_services.resolve(name, type, callback(...));   // looks again
// The callback runs exactly once, when the answer or the negative entry is
// in the cache. One query per key is in flight; later callers join it.
//
// Answers are believed only from one of the host's name servers on port 53,
// for a query in flight, on the socket that query left from (each query
// has its own random source port, dns_sockets.h), when the question is the
// one asked; only records of the asked name and of its CNAME chain are
// cached.
//
// The cache is fed by names that unauthenticated requests carry (a Via or
// a Request-URI host) and by TTLs that any domain's owner chooses, so it is
// bounded: at most dns_max_cache_entries entries, each kept between 60
// seconds and dns_max_ttl. A full cache drops the entry looked up least
// recently, so entries in use stay ahead of ones nobody asks for again.
//
// Locking: dns_mutex guards every field. Callbacks run outside it, so they
// may call lookup and resolve again. receive runs on the SIP network thread,
// the timers on the sip_thread_queue worker (both under srv_run_mutex);
// resolve_address_blocking runs on other threads without srv_run_mutex.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "core/ip.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"

// Record type codes (not the wire codes).
enum dns_record_type { dns_a = 0, dns_srv = 1, dns_cname = 2, dns_naptr = 3, dns_aaaa = 4 };

// "A", "SRV", "CNAME", "NAPTR", "AAAA"; "SRV" for any other code.
str dns_type_name(int type);
// Wire query type of a code: 1, 33, 0 (CNAME is never asked), 35, 28.
int dns_wire_type(int type);
// False for a name that must not be cached or used as a target: a byte of
// 0xC0 or above (a compression pointer that ended in a name), or a blank or
// control byte that would break the word and line structure of cached text.
bool dns_valid_name(const str& name);

extern mutex dns_mutex;

constexpr int dns_max_cache_entries = 20000;
constexpr int dns_min_ttl = 60;          // seconds
constexpr int dns_max_ttl = 24 * 3600;   // seconds

struct dns_query {
    int id = 0;
    std::vector<callback> callbacks;   // in the order they were added
    str name;                          // as asked, completed with the search domain
    int type = 0;
    str question;                      // the name as it went out (lower case labels)
    str packet;                        // sent unchanged by every resend
    int tries = 0;
    unsigned sockets[2] = {0, 0};      // its own DNS sockets (IPv4, IPv6); 0: none yet
    timeout timer;                     // dns_resolver::resend_request (id)
};

struct dns_entry {
    str value;
    std::list<str>::iterator use;      // its place in dns_resolver::recent
    timeout timer;                     // dns_resolver::unregister_entry (key)
};

class dns_resolver {
public:
    std::map<int, dns_query> pending;   // query id -> query in flight
    std::map<str, int> waiting;         // key -> id of its query in flight
    str server;                         // current name server (4 or 16 bytes)
    std::vector<str> servers;           // all name servers, loaded at the first resend
    std::map<str, dns_entry> cache;     // key -> entry
    std::list<str> recent;              // cache keys, least recently used first
    bool cache_full_logged = false;

    // Starts a query, or joins the one in flight for the same key.
    void resolve(const str& name, int type, const callback& cb);
    // True when the cache holds the key (out empty for a negative entry),
    // following cached CNAME entries.
    bool lookup(const str& name, int type, str& out);
    // The end of the chain of cached CNAME entries that starts at name.
    str canonical_name(const str& name);
    // A datagram read from the DNS socket of that number (dns_sockets.h).
    void receive(const str& packet, const ip_address& from, unsigned socket);
    // The socket a query in flight left from (its first); 0 when none.
    unsigned query_socket(int id);

    // Timer callbacks; they act on dns_services.
    static void resend_request(int id);
    static void unregister_entry(const str& key);

    static str make_query(const str& name, int id, int type);
    void add_entry(const str& name, const str& value, int ttl, int type);
    bool parse_response(const str& packet, int id);
    void complete(int id);
    // Reads a (possibly compressed) name at offset; next is the offset
    // behind it. Pointer chains are bounded, so a looping packet ends.
    static void read_name(const str& packet, int offset, str& out, int& next);

    // Cache key: type name, a blank, the normalised name in lower case.
    static str make_key(const str& name, int type);
    // The name completed with the host's search domain when it has no dot.
    static str complete_name(const str& name);

    // Forgets queries (without running their callbacks), the cache and the
    // servers. For tests and the link's Reset.
    void clear();
    int cache_size();
    int pending_size();
};

extern dns_resolver dns_services;

// Sends a query datagram to port 53 of a server (4 or 16 address bytes)
// from the query's own DNS socket.
void send_dns_query(const str& server, const str& packet, unsigned socket);
// Where the resolver's packets go: send_dns_query unless a test or a test
// program sends them itself (null: send_dns_query again); the query's own
// socket is opened all the same. Returns the previous sender.
typedef void (*dns_query_sender)(const str& server, const str& packet);
dns_query_sender set_dns_query_sender(dns_query_sender sender);

// An address text for a host name ("1.2.3.4" or "[2001:db8::1]"), or empty;
// waits up to 60 seconds per address family. For threads outside the SIP
// half (e-mail, HTTP client); the answer comes in through the SIP network
// thread.
str resolve_address_blocking(const str& name);
// A callback that does nothing, for queries whose callers poll the cache.
void dns_no_callback();
