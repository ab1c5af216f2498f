// Stand-in until RTCP and T.38 receiving are built: RTCP and UDPTL only keep the times and addresses the supervision reads.
#include "media/call_port.h"

void call_port::receive_rtcp(const str& packet, const ip_address& source, rtimestamp now) {
    if (packet.empty()) return;
    last_media_time = now;
    rtcp_source = source;
}

void call_port::receive_t38(const str& packet, const ip_address& source, rtimestamp now) {
    if (packet.empty()) return;
    t38_remote = source;
    last_media_time = now;
}
