// What start-up, the main loop and the status dump need of provisioning and
// the network services (plug-and-play descriptions, time zones, dial plans,
// NTP, SNMP, TFTP, the HTTP client). Reduced stand-ins until that subsystem
// is built: the descriptions are not read, SNMP and TFTP requests are
// received and dropped.
//
// Locking: the main loop calls the handlers with main_mutex held.
#pragma once

#include <map>

#include "core/str.h"
#include "core/udp.h"

void load_pnp_description(const str& text);
void load_ringtones(const str& text);
void load_time_zones();
void load_dial_plans();

// The NTP server (open_ntp_sockets, ntp_port4 / ntp_port6,
// ntp_handle_packet).
#include "provisioning/ntp_server.h"

void snmp_handle_packet(UDP& socket, const str& data, const ip_address& source);

struct tftp_transfer {
    UDP socket;
};
extern std::map<int, tftp_transfer> tftp_transfers;
void tftp_handle_request(UDP& socket, const str& data, const ip_address& source);
// May remove the entry from tftp_transfers.
void tftp_handle_transfer_packet(std::map<int, tftp_transfer>::iterator entry, const str& data,
                                 const ip_address& source);

int ringtone_entries_size();
int pnp_ua_size();
int pnp_entries_size();

