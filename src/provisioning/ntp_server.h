// The time server phones on the local network take their time from: every
// NTP client request (mode 3) gets one 48-byte answer, version 3, stratum 2,
// with the exchange's wall-clock time. No state per client, no clock
// discipline. Off unless setting ip_ntp_port holds a port number.
//
// Runs on the main thread inside the main loop (main_mutex held); it reads
// only the clock and its own table of local addresses toward clients
// (bounded, main thread only).
#pragma once

#include <cstdint>

#include "core/ip.h"
#include "core/str.h"
#include "core/udp.h"

// The two sockets of the server (IPv4 and IPv6), closed while it is off.
extern UDP ntp_port4;
extern UDP ntp_port6;

// Opens the sockets on the port of setting ip_ntp_port (IPv4 bound to
// 0.0.0.0 when the host has IPv4, IPv6 to :: when it has IPv6). An empty
// setting or one that is not a port number opens nothing. Called once at the
// start of the main loop; a changed port takes effect at the next start.
void open_ntp_sockets();
// The port of setting ip_ntp_port, or 0 when it is empty or not a port.
int ntp_server_port();

// Answers a datagram received on either socket when it is a client request;
// anything else is dropped without a word.
void ntp_handle_packet(const str& data, const ip_address& source);

// The 48-byte answer to a request at the wall-clock time now_ms
// (milliseconds since 1970), with the exchange's local address toward the
// client (4 bytes, else "IPv6" goes into the reference id). Empty when the
// request is not one to answer (shorter than 48 bytes, mode other than 3).
str ntp_reply(const str& request, uint64_t now_ms, const str& local_address);
