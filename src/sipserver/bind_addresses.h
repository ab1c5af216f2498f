// The bind texts of a port list setting, shared by the SIP port opener and
// the process frame's web, SNMP and TFTP openers. No state; any thread.
#pragma once

#include <vector>

#include "core/str.h"

// Appends "address/port" texts for the blank-separated port list: a bare
// port gives "0.0.0.0/port" (IPv4 on) and "[::]/port" (IPv6 on), an item
// "host:port" or "[v6]:port" gives "host/port".
void make_bind_addresses(const str& list, std::vector<str>& out);
