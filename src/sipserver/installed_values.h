// What the SIP server reads from the subsystems above it, installed by the
// process frame at start-up (frame/wiring.cpp). Until then each gives the
// value it would have with nothing above the SIP server.
#pragma once

#include "core/listeners.h"
#include "core/str.h"

// The CPU load in percent that the new-call limit reads (check_cpu_limit):
// the frame's 3-second sample. Default 0, as before the first sample.
extern constinit installed<int()> cpu_load_source;

// The ports of the call-control half's file servers that a "ua-profile"
// answer names (answer_ua_profile): the first TFTP port in decimal, and the
// HTTP or HTTPS port of the address family of the local address. Default
// empty, as with no such listener open.
extern constinit installed<str()> tftp_port_source;
extern constinit installed<str(bool https, const str& address)> http_port_source;
