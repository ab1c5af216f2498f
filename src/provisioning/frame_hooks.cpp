/*
 * Gives the SNMP and TFTP packet handlers bodies that send no answer: requests are logged at level
 * 5 and dropped.
 */
#include "provisioning/frame_hooks.h"

#include "core/log.h"

std::map<int, tftp_transfer> tftp_transfers;

namespace {
void say(int facility, const char* text) {
    if (log_enabled(facility, 5)) write_log(facility, 5, str(text), str::null);
}
}  // namespace

void snmp_handle_packet(UDP&, const str&, const ip_address&) { say(LOG_SNMP, "SNMP: no SNMP agent yet, request dropped"); }

void tftp_handle_request(UDP&, const str&, const ip_address&) { say(LOG_TFTP, "TFTP: no TFTP server yet, request dropped"); }
// Ignores the packet without a log line and leaves the transfer's map entry untouched.
void tftp_handle_transfer_packet(std::map<int, tftp_transfer>::iterator, const str&, const ip_address&) {}

