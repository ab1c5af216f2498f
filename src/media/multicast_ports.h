// The multicast RTP sockets (one per address of setting mcast_addresses).
// They only send; the media thread reads and discards what arrives on them
// so their receive buffers stay empty.
//
// Used under srv_run_mutex.
#pragma once

#include <vector>

#include "core/udp.h"

extern std::vector<UDP> multicast_ports4;
extern std::vector<UDP> multicast_ports6;
