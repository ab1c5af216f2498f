#include "provisioning/frame_hooks.h"

#include <unistd.h>

#include "core/log.h"
#include "provisioning/ringtone_entries.h"

std::map<int, tftp_transfer> tftp_transfers;

namespace {
void say(int facility, const char* text) {
    if (log_enabled(facility, 5)) write_log(facility, 5, str(text), str::null);
}
}  // namespace



void snmp_handle_packet(UDP&, const str&, const ip_address&) { say(LOG_SNMP, "SNMP: no SNMP agent yet, request dropped"); }

void tftp_handle_request(UDP&, const str&, const ip_address&) { say(LOG_TFTP, "TFTP: no TFTP server yet, request dropped"); }
void tftp_handle_transfer_packet(std::map<int, tftp_transfer>::iterator, const str&, const ip_address&) {}

void run_web_client() {
    say(LOG_HTTP_CLIENT, "HTTP client: not available yet");
    for (;;) sleep(3600);
}

void http_get_url(const str&, const str& url, web_completion) {
    if (log_enabled(LOG_HTTP_CLIENT, 2))
        write_log(LOG_HTTP_CLIENT, 2, str::format("HTTP client: not available yet, %s not fetched", url), str::null);
}

int web_requests_size() { return 0; }
int web_responses_size() { return 0; }
