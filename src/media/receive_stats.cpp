// The receive path feeds the leg's receive statistics.
#include "media/receive_stats.h"

#include "media/call_port.h"
#include "media/rtcp_statistics.h"

void stats_note_arrival(call_port& leg, uint32_t rtp_timestamp, uint32_t now_125us) {
    leg.rtcp_stats.add_jitter_sample(rtp_timestamp, now_125us);
    // Extended reports need the kernel's receipt time of each packet; once
    // the peer asked for them the media thread reads it for the rest of the
    // call (the leg's reset switches it off).
    if (leg.rtcp_stats.enabled) leg.keep_receipt_times = true;
}

void stats_note_receipt(call_port& leg, uint32_t ext_seq, uint32_t rtp_timestamp, int arrival_8khz) {
    if (!leg.rtcp_stats.enabled) return;
    leg.rtcp_stats.record_packet((int32_t)ext_seq, rtp_timestamp, (uint32_t)arrival_8khz);
}
