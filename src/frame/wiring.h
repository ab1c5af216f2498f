// What the core runtime reads from the subsystems above it, installed once
// at start-up: the settings log_keep and ip_routing_list, the IP access
// list for accepted TCP connections, and the network time services' wall
// clock. Until then core uses safe defaults (three days of logs, no routes,
// every peer accepted, gettimeofday). Likewise for security: the built-in
// certificate and key become secret settings (default: the build's texts).
// And for sip: the SIP printer's settings short_header and
// ip_replacement_list, local SIP addresses, RTP bindings and web addresses
// (default: long names, no representations, empty addresses).
#pragma once

// The whole wiring, main's first call: install_core_hooks, then
// install_listeners. Called once; a second call does nothing.
void wire_subsystems();
// The functions the subsystems above add to the listener lists and install
// into the installed functions of the subsystems below them (core/listeners.h).
// The unit-test programs above sip call it too, so the subsystems they test
// meet the same consumers as in the running exchange. Once only.
void install_listeners();

// Called on the main thread before any other thread exists.
void install_core_hooks();
// The SIP printer's part alone (install_core_hooks includes it); the unit
// tests of the subsystems above sip install it before their first test.
void install_sip_hooks();
