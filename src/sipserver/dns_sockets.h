// The DNS client's sockets.
//
// Every query leaves from a socket of its own, bound to a port that the
// kernel chooses (Linux draws ephemeral UDP ports at random), so a sender
// off the path must guess the source port as well as the 16-bit query id
// (RFC 5452). The resolver believes an answer only on the socket its query
// left from. A socket closes when the last query using it ends. While
// dns_max_sockets sockets of one family are open (a flood of names to
// resolve), further queries share the open sockets of that family, the
// least used first; that is logged once until the sockets thin out again.
//
// Locking: dns_socket_mutex guards the table; each function takes it and
// none holds it while calling out (read_dns_socket hands the datagram to
// the resolver after releasing it). The resolver calls open and release
// with dns_mutex held, so the order is dns_mutex, then dns_socket_mutex.
#pragma once

#include <vector>

#include "core/ip.h"
#include "core/mutex.h"
#include "core/str.h"

constexpr int dns_max_sockets = 64;   // per address family

extern mutex dns_socket_mutex;

// A socket for one query to a server with that address (4 or 16 bytes):
// a fresh one, or a shared one while the bound holds. Returns its number
// (never reused), 0 when no socket could be opened.
unsigned open_dns_socket(const str& server);
// The query that used the socket has ended.
void release_dns_socket(unsigned socket);
// One datagram from the socket to the destination; false when the socket
// is gone or the send failed.
bool send_on_dns_socket(unsigned socket, const ip_address& to, const str& packet);
// The local port of an open socket; 0 when it is gone.
int dns_socket_local_port(unsigned socket);
// Open sockets, all families.
int dns_sockets_size();

// What the reading thread waits on.
struct dns_socket_watch {
    unsigned socket;
    int fd;
};
std::vector<dns_socket_watch> dns_sockets_to_watch();
// Reads one datagram from a socket that poll() found ready and gives it,
// with the socket's number, to dns_services.receive. Does nothing when the
// socket closed (or its descriptor changed hands) since it was watched.
void read_dns_socket(const dns_socket_watch& w, void* buffer, int length);
