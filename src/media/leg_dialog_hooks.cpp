// Reduced stand-ins for the leg's dialog until it is built: responses only
// keep the route set and the answer time; no delay is recorded. The leg
// dialog code replaces this file.
#include "media/call_port.h"
#include "sip/constants.h"

void call_port::receive_response(sip_packet& response) {
    if (response.cseq_method != m_invite) return;
    store_route_set(response);
    if (response.status >= 200 && response.status < 300 && connected_time == rtimestamp())
        connected_time = rtimestamp::now();
}

void call_port::record_response_delay() {}
