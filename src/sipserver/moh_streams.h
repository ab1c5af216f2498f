// The music-on-hold streams as the media thread sees them: the sockets it
// watches for them and the one place where a datagram read from one of them
// is handed to its stream.
//
// Both run on the media thread with srv_run_mutex held.
#pragma once

#include <vector>

#include "core/ip.h"
#include "core/str.h"
#include "core/udp.h"

// One socket of a stream: the stream's local port and the socket (IPv4 or
// IPv6) bound to it.
struct moh_socket {
    int port;
    UDP socket;
};

// Appends both sockets of every stream, in port order, IPv4 before IPv6.
// Sockets that are not open may be left out.
void watch_moh_sockets(std::vector<moh_socket>& out);
// A datagram read from a socket of the stream on that port (empty when the
// read failed).
void receive_moh_datagram(int port, const str& datagram, const ip_address& sender);
