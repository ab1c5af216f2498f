// The receive path: the single entry of every SIP message the server gets,
// from a UDP datagram, a TCP/TLS stream or a tunnel packet, and the steps
// of one datagram read from a SIP UDP port.
//
// Order of receive_sip_packet: access list (nothing is parsed for a refused
// source), parse, the attempt report (every request but SERVICE, OPTIONS
// and PING), the keep-alive answers (NOTIFY with Event keep-alive over UDP,
// PING with a Via: 200 "Keep Alive"), the call leg, the SIP trace, the
// repetition check, then the response dispatcher or, after the Via
// stamping, the request dispatcher.
//
// Callers hold srv_run_mutex.
#pragma once

#include "core/ip.h"
#include "core/str.h"

// Messages that passed the access list and were parsed ("Rx" of the status
// page).
extern unsigned sip_receive;

// transport: "udp", "tcp" or "tls". Text of 4 bytes or fewer is ignored.
void receive_sip_packet(const str& socket_name, const str& text, const ip_address& source, const str& transport);

// One datagram read from the SIP UDP port of that name: an empty datagram
// is ignored (a refused destination is reported by the socket's error
// queue, see the SIP network thread); a datagram of more than 7 bytes starting with 0x00 or 0x01
// is STUN; anything else is cut to its first complete SIP message, which
// goes to receive_sip_packet, or logged as an illegal PDU when it has none
// (silently dropped when 4 bytes or shorter).
void receive_sip_datagram(const str& port_name, const str& datagram, const ip_address& sender);

// The STUN steps of one datagram: a Binding Response goes to every trunk
// whose last request has its transaction id; a well-formed Binding Request
// from an allowed source is answered with MAPPED-ADDRESS through the same
// port; everything else is ignored.
void receive_stun_datagram(const str& port_name, const str& datagram, const ip_address& sender);

// Under load the network thread serves these first and may drop the rest:
// a response, a request inside a dialog (To tag), a request of an accepted
// registration's Call-ID or from the source of an accepted registration.
// Looks only at the raw header lines (bounded), parses nothing.
bool is_priority_datagram(const str& datagram, const ip_address& sender);
