// Stand-in until the leg's media receive paths are built: RTP only keeps the counters and times the supervision reads.
#include "media/call_port.h"

void call_port::receive_rtp(const str& packet, const ip_address& source, rtimestamp now, int arrival_8khz) {
    // Shorter than an RTP header: not media.
    if (packet.length() < 12) return;
    rx_packets++;
    rx_octets += (uint32_t)packet.length();
    last_media_time = now;
    if (keep_receipt_times) last_arrival_8khz = arrival_8khz;
}
