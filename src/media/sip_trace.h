// The SIP trace: every SIP message the server sends or receives passes
// trace_sip_packet. Messages of a call leg go to that leg's trace; others
// are logged (SIP facility, level 5) when the log setting of their kind
// (log_sip_register, log_sip_subnot, log_sip_dialog) is not "false" or the
// peer is on log_sip_watchlist.
//
// Runs on the SIP threads under srv_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

class sip_packet;

// address: transport, host and port separated by colons ("udp:192.0.2.7:5060",
// IPv6 hosts in square brackets); direction: "Rx", "Tx" or "Tr"; text: the
// message as received or sent.
void trace_sip_packet(const sip_packet& message, const str& address, const str& direction, const str& text);
// True when the host of the transport address is on log_sip_watchlist.
bool is_on_sip_watchlist(const str& address);

// The text with the key material of every SDES "inline:" parameter (the
// key and salt of "a=crypto" lines) replaced by "****": traces and logs
// never hold media keys.
str mask_sdes_keys(const str& text);
// "2011/3/7 09:05:02": the trace stamp of a UTC time in the zone of
// setting timezone.
str sip_trace_stamp(uint64_t utc_seconds);
