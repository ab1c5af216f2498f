// Which trunk an incoming request came through: the line key of the
// request URI first, then the trunk's trusted addresses combined with its
// DIDs, account, registrar and domains (see find_trunk in trunk.cpp).
//
// Caller holds srv_run_mutex.
#pragma once

#include "core/str.h"

class sip_packet;

// The name of the trunk the request came through, or empty.
str find_trunk(const sip_packet& request);

// 1 "udp", 2 "tcp", 3 "tls", 0 anything else.
int transport_from_name(const str& name);
