// What start-up, the main loop and the status dump need of provisioning and
// the network services (plug-and-play descriptions, time zones, dial plans,
// NTP, SNMP, TFTP, the HTTP client).
//
// Locking: the main loop calls the handlers with main_mutex held.
#pragma once

#include "core/str.h"
#include "core/udp.h"

void load_pnp_description(const str& text);
void load_ringtones(const str& text);
// Reads "timezones.xml" (the override directory, else the stored copy) into
// the zone table once per process; a second call does nothing. Logs "Found
// time zones ..." with the names it entered (read_time_zones).
void load_time_zones();
void load_dial_plans();

// The NTP server (open_ntp_sockets, ntp_port4 / ntp_port6,
// ntp_handle_packet).
#include "provisioning/ntp_server.h"

// The SNMP agent (snmp_handle_packet) and the TFTP server (tftp_transfers,
// tftp_handle_request, tftp_handle_transfer_packet).
#include "provisioning/snmp_agent.h"
#include "provisioning/tftp_server.h"

int ringtone_entries_size();
int pnp_ua_size();
int pnp_entries_size();

