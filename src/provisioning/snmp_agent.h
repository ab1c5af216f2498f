// The SNMPv1 agent: GetRequest for INTEGER counters under the exchange's
// enterprise subtree 1.3.6.1.4.1.<snmp_enterprise_number>.1.<item>, answered
// only to the sources listed in `snmp_trusted_ip`.
//
// Threads and locks: main thread, main_mutex held (reads tables and counters).
#pragma once

#include <cstdint>

#include "core/ip.h"
#include "core/str.h"
#include "core/udp.h"

constexpr unsigned snmp_enterprise_number = 64523;

// Answers or ignores one datagram. Caller holds main_mutex.
void snmp_handle_packet(UDP& socket, const str& data, const ip_address& source);
// The response bytes for a datagram from a trusted source; empty when it is
// ignored (each reason logged). Caller holds main_mutex.
str snmp_response(const str& data);
// Minimal big-endian two's complement content bytes of a non-negative value
// (127: 7F, 128: 00 80, 256: 01 00); values above 2147483647 are clamped.
str ber_encode_integer(int64_t value);
// Takes one subidentifier off the front of oid; false when it is cut short
// or holds more than 32 bits.
bool ber_take_subidentifier(str& oid, uint32_t& value);
// The value of an item (14 and 15 with a row id); false when not served.
bool snmp_item_value(uint32_t item, bool has_row, uint32_t row, int64_t& value);
