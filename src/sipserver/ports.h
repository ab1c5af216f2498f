// The listening ports of the call-control half: HTTP, HTTPS and LDAP
// (web listeners, watched by the main loop), SNMP and TFTP (UDP), and the
// address under which a destination reaches the web server.
//
// The openers run on the main thread before and at the start of the main
// loop, and from restart_system with main_mutex held. The web listener list
// is also read by the SIP threads (get_http_port_for_address), so its
// changes and those queries take web_listeners_mutex.
#pragma once

#include <vector>

#include "config/process_options.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/tcp.h"
#include "core/udp.h"
#include "sipserver/bind_addresses.h"

struct web_listener {
    TCP_listener socket;
    bool https = false;   // TLS from the first byte
    int kind = 0;         // 0 web (HTTP or HTTPS), 3 LDAP
};

extern std::vector<web_listener> web_listeners;
extern std::vector<UDP> snmp_ports;
extern std::vector<UDP> tftp_read_ports;
extern mutex web_listeners_mutex;

// check_ports ("--no-check-ports") is in config/process_options.h.
// Set by the main loop once its preparation is done and it serves sockets.
// From then on a web port that cannot be opened is logged and dropped; the
// process never ends over it.
extern bool main_loop_running;

// make_bind_addresses, the bind texts of a port list, is
// sipserver/bind_addresses.h's (the SIP ports use it too).

void open_web_ports();
void open_web_listeners(const str& list, bool https, int kind);
void open_snmp_ports();
void open_tftp_ports();

// "host" or "host:port" under which the destination (4 or 16 address
// bytes) reaches the web server.
str get_web_address(const str& destination, bool https);
// Decimal port of the first web listener with the https flag (kind 0), or
// of the first LDAP listener, of the address family of the address (4 or
// 16 bytes); empty when none.
str get_http_port_for_address(bool https, const str& address);
str get_ldap_port_for_address(const str& address);
// Decimal port of the first TFTP read port; empty when none is open (or
// its port is not known).
str get_tftp_port();

// Forgets the values opened last and closes every socket (tests, shutdown).
void reset_listening_ports();
