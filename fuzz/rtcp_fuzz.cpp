// One received RTCP datagram as the leg reads it: the SRTCP trailer, the
// walk over the compound and its XR blocks, the blocks the statistics keep,
// the metric lines of a VoIP metrics block; and the same bytes as the
// peer's "a=rtcp-xr" wishes and as a run of sequence numbers for the
// statistics, whose blocks are then built.
#include <cstddef>
#include <cstdint>

#include "media/rtcp_packets.h"
#include "media/rtcp_statistics.h"
#include "media/vq_report.h"
#include "security/srtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, (int)size);
    static const uint8_t key[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    srtp_context in;
    in.tag_length = 4;
    in.init(str(key, 16), str(key + 16, 14), str());
    str secured = input;
    unprotect_srtcp(in, secured, size > 0 ? data[0] % 5 : 0);

    rtcp_statistics stats;
    str remote("\x01\x02\x03\x04", 4), local("\x0a\x0b\x0c\x0d", 4);
    int offset = 0;
    str part;
    while (next_rtcp_part(input, offset, part)) {
        int at = 8;
        str block;
        while (next_xr_block(part, at, block)) {
            stats.receive_rrt(block, rtimestamp::from_seconds(1));
            stats.receive_dlrr(local, block, timestamp(123456789));
            format_voip_metrics(block, 3);
        }
    }

    stats.parse_xr_attribute(input);
    stats.loss_rle_max = size > 1 ? data[1] * 4 : 64;
    stats.dup_rle_max = size > 2 ? data[2] * 4 : 64;
    stats.rcpt_times_max = size > 3 ? data[3] * 4 : 64;
    stats.want_stat_summary = stats.want_voip_metrics = 1;
    int32_t seq = 1000;
    for (size_t i = 4; i + 1 < size; i += 2) {
        int16_t step = (int16_t)(data[i] << 8 | data[i + 1]);
        seq += step;
        stats.add_jitter_sample((uint32_t)seq * 160, (uint32_t)(seq * 160 + data[i]));
        stats.record_packet(seq, (uint32_t)seq * 160, (uint32_t)i);
        if ((i & 63) == 4) {
            stats.build_voip_metrics_block(remote, -1, 20);
            stats.build_statistics_summary_block(remote);
            stats.build_xr_packet(remote, local, rtimestamp::from_seconds(2));
        }
    }
    stats.build_voip_metrics_block(remote, -1, 20);
    stats.build_statistics_summary_block(remote);
    str xr = stats.build_xr_packet(remote, local, rtimestamp::from_seconds(3));
    format_voip_metrics(stats.voip_metrics_block, stats.jitter_ms());
    pad_rtcp_packet(xr);
    return 0;
}
