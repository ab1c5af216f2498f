// Receive statistics and RTCP-XR blocks: the peer's wishes, jitter, the loss
// window, round trip, the run-length and receipt-time blocks with thinning,
// the two metric blocks and the XR packet, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/codec_table.h"
#include "media/rtcp_statistics.h"

#include "byte_text.h"

namespace {

using byte_text::bytes;
using byte_text::hex;

const str remote = bytes({0x11, 0x22, 0x33, 0x44});
const str local = bytes({0xaa, 0xbb, 0xcc, 0xdd});

void receive(rtcp_statistics& st, std::initializer_list<int> seqs) {
    for (int s : seqs) st.record_packet(s, (uint32_t)s * 160, (uint32_t)s * 160);
}

void receive_range(rtcp_statistics& st, int first, int last, int skip = -1) {
    for (int s = first; s <= last; s++)
        if (s != skip) st.record_packet(s, (uint32_t)s * 160, (uint32_t)s * 160);
}

}  // namespace

TEST(RtcpStatistics, ParsesThePeersWishes) {
    struct row {
        const char* text;
        int loss, dup, rcpt;
        int stat, voip, enabled;
    } rows[] = {
        {"pkt-loss-rle", 65536, 0, 0, 0, 0, 1},
        {"pkt-loss-rle=400 pkt-dup-rle=200 pkt-rcpt-times=100", 400, 200, 100, 0, 0, 1},
        {"PKT-Loss-RLE=12  Stat-Summary=loss,dup,jitt  VOIP-METRICS", 12, 0, 0, 1, 1, 1},
        {"rcvr-rtt=all:10000", 0, 0, 0, 0, 0, 0},
        {"pkt-loss-rle=abc pkt-dup-rle=-5 unknown=3", 0, 0, 0, 0, 0, 0},
        {"\tvoip-metrics\t", 0, 0, 0, 0, 1, 1},
        {"", 0, 0, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        rtcp_statistics st;
        st.want_stat_summary = 1;   // cleared by every parse
        st.loss_rle_max = 9;
        st.parse_xr_attribute(str(r.text));
        EXPECT_EQ(st.loss_rle_max, r.loss) << r.text;
        EXPECT_EQ(st.dup_rle_max, r.dup) << r.text;
        EXPECT_EQ(st.rcpt_times_max, r.rcpt) << r.text;
        EXPECT_EQ(st.want_stat_summary, r.stat) << r.text;
        EXPECT_EQ(st.want_voip_metrics, r.voip) << r.text;
        EXPECT_EQ(st.enabled, r.enabled) << r.text;
    }
}

TEST(RtcpStatistics, JitterTruncatesAndKeepsTransitFigures) {
    rtcp_statistics st;
    st.add_jitter_sample(0, 0);
    EXPECT_EQ(st.transit_count, 0);
    st.add_jitter_sample(160, 320);   // D = -160
    EXPECT_EQ(st.jitter, 10u);
    st.add_jitter_sample(320, 480);   // D = 0: 10 + (0 - 10) / 16 truncates to 10
    EXPECT_EQ(st.jitter, 10u);
    EXPECT_EQ(st.jitter_ms(), 1);
    EXPECT_EQ(st.transit_min, 0);
    EXPECT_EQ(st.transit_max, 160);
    EXPECT_EQ(st.transit_count, 2);
    EXPECT_EQ(st.transit_sum, 160u);
    EXPECT_EQ(st.transit_sum_squares, 25600u);
    // Time stamps that wrap are differences in 32 bits.
    rtcp_statistics w;
    w.add_jitter_sample(0xffffff60u, 1000);
    w.add_jitter_sample(0x00000000u, 1160);
    EXPECT_EQ(w.transit_max, 0);
    EXPECT_EQ(w.jitter, 0u);
}

TEST(RtcpStatistics, StatisticsSummaryBlock) {
    rtcp_statistics st;
    st.add_jitter_sample(0, 0);
    st.add_jitter_sample(160, 320);
    st.add_jitter_sample(320, 480);
    receive(st, {10, 11, 13, 14, 17});
    st.record_packet(13, 0, 0);   // a duplicate
    st.build_statistics_summary_block(remote);
    // Before the first XR the interval starts at the first number: 13 and 17
    // each follow a hole; mean 80, deviation 80 (8 kHz units).
    EXPECT_EQ(hex(st.stat_summary_block),
              hex(bytes({6, 0xe0, 0, 9, 0x11, 0x22, 0x33, 0x44, 0, 10, 0, 18, 0, 0, 0, 2, 0, 0, 0, 1,
                         0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0})));
    EXPECT_EQ(st.stat_summary_block.length(), 40);
    EXPECT_EQ(st.mean_jitter_ms, 10);
    // Without a remote SSRC the field is zero.
    st.build_statistics_summary_block(str());
    EXPECT_EQ(hex(st.stat_summary_block.substr(4, 4)), "00 00 00 00");
}

TEST(RtcpStatistics, IntegerSquareRoot) {
    EXPECT_EQ(isqrt64(0), 0u);
    EXPECT_EQ(isqrt64(1), 1u);
    EXPECT_EQ(isqrt64(6400), 80u);
    EXPECT_EQ(isqrt64(6399), 79u);
    EXPECT_EQ(isqrt64(0xffffffffffffffffull), 0xffffffffu);
}

TEST(RtcpStatistics, RoundTripAverage) {
    rtcp_statistics st;
    st.add_rtt(-1);
    st.add_rtt(655360);
    EXPECT_EQ(st.rtt_samples, 0);
    st.add_rtt(655359);
    EXPECT_EQ(st.rtt_average, 655359);
    st.reset();
    st.add_rtt(100);
    st.add_rtt(200);
    EXPECT_EQ(st.rtt_average, 150);
    for (int i = 0; i < 30; i++) st.add_rtt(1000);
    EXPECT_EQ(st.rtt_samples, 16);
    // With 16 samples the next weighs 1/17.
    st.rtt_average = 1700;
    st.add_rtt(0);
    EXPECT_EQ(st.rtt_average, 1600);
}

TEST(RtcpStatistics, DlrrAboutTheLegGivesARoundTrip) {
    rtcp_statistics st;
    timestamp now(1700000000123ull);
    uint32_t n = ntp_middle_word(now);
    uint32_t lrr = n - 3 * 65536, dlrr = 2 * 65536;
    auto sub = [](const str& ssrc, uint32_t a, uint32_t b) {
        str s = ssrc;
        s += bytes({int(a >> 24), int((a >> 16) & 255), int((a >> 8) & 255), int(a & 255)});
        s += bytes({int(b >> 24), int((b >> 16) & 255), int((b >> 8) & 255), int(b & 255)});
        return s;
    };
    str block = bytes({5, 0, 0, 6}) + sub(remote, 1, 1) + sub(local, lrr, dlrr);
    st.receive_dlrr(local, block, now);
    EXPECT_EQ(st.rtt_samples, 1);
    EXPECT_EQ(st.rtt_average, 65536);
    // A cut sub-block is not read.
    rtcp_statistics cut;
    cut.receive_dlrr(local, (bytes({5, 0, 0, 3}) + sub(local, lrr, dlrr)).left(14), now);
    EXPECT_EQ(cut.rtt_samples, 0);
    // The next VoIP metrics block carries it as 1000 ms.
    register_codecs();
    receive(st, {1, 2});
    st.build_voip_metrics_block(remote, codec_ulaw, 20);
    EXPECT_EQ(st.voip_metrics_block.at(16) * 256 + st.voip_metrics_block.at(17), 1000);
}

TEST(RtcpStatistics, NtpMiddleWord) {
    // 1970-01-01 00:00:01.500: NTP seconds 2208988801, fraction 500 * 4294967.
    uint32_t seconds = 2208988801u, fraction = 500u * 4294967u;
    EXPECT_EQ(ntp_middle_word(timestamp(1500)), (seconds << 16) | (fraction >> 16));
}

TEST(RtcpStatistics, ReceiverReferenceTimeAndDlrrBlock) {
    rtcp_statistics st;
    st.receive_rrt(bytes({4, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}), rtimestamp::from_seconds(10));
    EXPECT_EQ(hex(st.rrt_ntp), "03 04 05 06");
    EXPECT_EQ(hex(st.build_dlrr_block(remote, rtimestamp::from_seconds(15))),
              hex(bytes({5, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 3, 4, 5, 6, 0, 5, 0, 0})));
    rtcp_statistics cut;
    cut.receive_rrt(bytes({4, 0, 0, 2, 1, 2, 3, 4, 5}), rtimestamp::from_seconds(10));
    EXPECT_TRUE(cut.build_dlrr_block(remote, rtimestamp::from_seconds(15)).empty());
}

TEST(RtcpStatistics, LossRleOfTheEdgeCases) {
    rtcp_statistics st;
    st.loss_rle_max = 65536;
    st.last_reported_seq = 9;
    st.seq_base_set = 1;
    receive(st, {10, 11, 12, 14});
    // Bits 1 1 1 0 1 as one vector padded to 15 bits, then a null chunk.
    EXPECT_EQ(hex(st.build_loss_rle_block(remote)),
              hex(bytes({1, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 10, 0, 15, 0xf4, 0x00, 0, 0})));

    rtcp_statistics run;
    run.loss_rle_max = 65536;
    run.last_reported_seq = 99;
    receive_range(run, 100, 119);
    EXPECT_EQ(hex(run.build_loss_rle_block(remote)),
              hex(bytes({1, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 100, 0, 120, 0x40, 20, 0, 0})));
}

TEST(RtcpStatistics, RunChunksKeepTo14Bits) {
    rle_chunk_writer w;
    w.add_many(0, 1, 20000);
    EXPECT_EQ(hex(w.finish(remote, 1, 0)),
              hex(bytes({1, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x4e, 0x20, 0x7f, 0xff, 0x4e, 0x21})));
    // Nothing added: one zero-length run, padded with a null chunk.
    rle_chunk_writer e;
    EXPECT_EQ(hex(e.finish(str(), 2, 3)), hex(bytes({2, 3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    // A long run of zeros after a short run of ones: the ones go into a
    // vector that the zeros fill up, then a run of zeros.
    rle_chunk_writer m;
    m.add_many(0, 1, 3);
    m.add_many(3, 0, 30);
    str b = m.finish(remote, 1, 0);
    EXPECT_EQ(hex(b.substr(12)), hex(bytes({0xf0, 0x00, 0x00, 18})));
}

TEST(RtcpStatistics, BulkAddMatchesSingleAdds) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        rle_chunk_writer one, many;
        int64_t seq = 5;
        int pieces = 1 + (int)(rng() % 12);
        for (int p = 0; p < pieces; p++) {
            int bit = (int)(rng() & 1);
            int64_t n = rng() % 4 == 0 ? 16000 + rng() % 20000 : rng() % 40;
            for (int64_t i = 0; i < n; i++) one.add(seq + i, bit);
            many.add_many(seq, bit, n);
            seq += n;
        }
        ASSERT_EQ(one.begin_seq, many.begin_seq);
        ASSERT_EQ(one.end_seq, many.end_seq);
        ASSERT_EQ(hex(one.finish(remote, 1, 0)), hex(many.finish(remote, 1, 0)));
    }
}

TEST(RtcpStatistics, DuplicateRle) {
    rtcp_statistics st;
    st.dup_rle_max = 65536;
    st.last_reported_seq = 9;
    receive(st, {10, 11, 12, 14});
    st.record_packet(11, 0, 0);
    // 10: 0, 11: 1, 12: 0, 13 missing: 0, 14: 0.
    EXPECT_EQ(hex(st.build_duplicate_rle_block(remote)),
              hex(bytes({2, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 10, 0, 15, 0xa0, 0x00, 0, 0})));
}

TEST(RtcpStatistics, ThinningUntilThePeersLimitFits) {
    rtcp_statistics st;
    st.last_reported_seq = -1;
    // Only the even numbers of 0..199 arrive: 200 bits do not fit in a few
    // chunks, but every second number (thinning 1) is one run.
    for (int s = 0; s < 200; s += 2) st.record_packet(s, 0, 0);
    st.loss_rle_max = 65536;
    str full = st.build_loss_rle_block(remote);
    EXPECT_EQ(full.at(1), 0u);
    EXPECT_EQ(full.length(), 12 + 28);   // 199 bits in 14 vectors
    st.loss_rle_max = 20;
    str thin = st.build_loss_rle_block(remote);
    EXPECT_EQ(hex(thin), hex(bytes({1, 1, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 199, 0x40, 100, 0, 0})));
    // A limit nothing fits: the block is left out.
    st.loss_rle_max = 16;
    EXPECT_TRUE(st.build_loss_rle_block(remote).empty());
}

TEST(RtcpStatistics, ReceiptTimesInGroups) {
    rtcp_statistics st;
    st.rcpt_times_max = 65536;
    st.last_reported_seq = 9;
    st.record_packet(10, 0, 0x01020304);
    st.record_packet(11, 0, 0x05060708);
    st.record_packet(13, 0, 0x0a0b0c0d);
    EXPECT_EQ(hex(st.build_receipt_times_block(remote)),
              hex(bytes({3, 0, 0, 6, 0x11, 0x22, 0x33, 0x44, 0, 10, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 0, 13, 0, 14,
                         10, 11, 12, 13})));
    st.rcpt_times_max = 28;   // below the block's 28 bytes: thinning 1 keeps 10
    EXPECT_EQ(hex(st.build_receipt_times_block(remote)),
              hex(bytes({3, 1, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 10, 0, 11, 1, 2, 3, 4})));
    st.rcpt_times_max = 8;
    EXPECT_TRUE(st.build_receipt_times_block(remote).empty());
}

TEST(RtcpStatistics, LossWindowGapAndBurst) {
    // One loss with no other within 16 packets: a gap loss once it is 16 back.
    rtcp_statistics gap;
    receive_range(gap, 1, 60, 20);
    gap.build_voip_metrics_block(remote, -1, 20);
    EXPECT_EQ(gap.packets, 60);
    EXPECT_EQ(gap.lost, 1);
    EXPECT_EQ(gap.lost_in_gap, 1);
    EXPECT_EQ(gap.lost_in_burst, 0);
    EXPECT_EQ(gap.bursts, 0);
    // Not yet 16 back: not counted.
    rtcp_statistics late;
    receive_range(late, 1, 30, 20);
    late.build_voip_metrics_block(remote, -1, 20);
    EXPECT_EQ(late.lost, 0);

    // Two losses 5 apart: the first opens a burst, which the second closes
    // when it reaches position 16 (and so counts as a gap loss).
    rtcp_statistics burst;
    for (int s = 1; s <= 80; s++)
        if (s != 20 && s != 25) burst.record_packet(s, 0, (uint32_t)s * 160);
    burst.build_voip_metrics_block(remote, -1, 20);
    EXPECT_EQ(burst.lost, 2);
    EXPECT_EQ(burst.lost_in_burst, 1);
    EXPECT_EQ(burst.lost_in_gap, 1);
    EXPECT_EQ(burst.bursts, 1);
    EXPECT_EQ(burst.in_burst, 0);
    // Burst from packet 19 to packet 26: (26 - 19) * 160 / 8 ms.
    EXPECT_EQ(burst.burst_time, 140);
    EXPECT_EQ(burst.loss_rate, (2 * 256 + 40) / 80);
}

TEST(RtcpStatistics, VoipMetricsBlockBytes) {
    register_codecs();
    rtcp_statistics st;
    receive_range(st, 1, 50);
    st.build_voip_metrics_block(remote, codec_ulaw, 20);
    // Gap of (49 * 160 + 4) / 8 = 980 ms, MOS-LQ and MOS-CQ 4.1.
    EXPECT_EQ(hex(st.voip_metrics_block),
              hex(bytes({7, 0, 0, 8, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0x03, 0xd4, 0, 0, 0, 0, 127, 127,
                         127, 16, 0, 0, 41, 41, 0, 0, 0, 0, 0, 0, 0, 0})));
    // No remote SSRC: the kept block stays.
    str kept = st.voip_metrics_block;
    st.build_voip_metrics_block(str(), codec_ulaw, 20);
    EXPECT_EQ(st.voip_metrics_block, kept);
}

TEST(RtcpStatistics, QualityEstimates) {
    register_codecs();
    struct row {
        int codec, ptime, rtd, jitter, lq, cq;
    } rows[] = {
        {codec_ulaw, 20, 0, 0, 41, 41}, {codec_alaw, 20, 0, 0, 41, 41}, {codec_g729, 20, 0, 0, 35, 35},
        {codec_gsm, 20, 0, 0, 36, 36},  {codec_g722, 20, 0, 0, 42, 42}, {codec_g726, 20, 0, 0, 39, 39},
        {codec_linear, 20, 0, 0, 43, 43}, {codec_cn, 20, 0, 0, 127, 127}, {-1, 20, 0, 0, 127, 127},
        {codec_ulaw, 20, 0, 200, 41, 10}, {codec_ulaw, 20, 0, 100, 41, 20}, {codec_ulaw, 20, 800, 0, 41, 22},
    };
    for (const row& r : rows) {
        EXPECT_EQ(mos_lq_estimate(r.codec), r.lq) << r.codec;
        EXPECT_EQ(mos_cq_estimate(r.codec, r.ptime, r.rtd, r.jitter), r.cq) << r.codec << " " << r.rtd << " " << r.jitter;
    }
}

TEST(RtcpStatistics, XrPacketClosesTheInterval) {
    register_codecs();
    rtcp_statistics st;
    st.parse_xr_attribute(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
    EXPECT_TRUE(st.build_xr_packet(remote, local, rtimestamp()).empty());
    receive_range(st, 1000, 1009);
    st.build_voip_metrics_block(remote, codec_ulaw, 20);
    st.build_statistics_summary_block(remote);
    st.receive_rrt(bytes({4, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}), rtimestamp::from_seconds(1));
    str xr = st.build_xr_packet(remote, local, rtimestamp::from_seconds(2));
    // Loss RLE 16, duplicate RLE 16, receipt times 4 + 4 + 4 + 40, DLRR 16,
    // summary 40, VoIP metrics 36.
    ASSERT_EQ(xr.length(), 8 + 16 + 16 + 52 + 16 + 40 + 36);
    EXPECT_EQ(hex(xr.left(8)), hex(bytes({0x80, 207, 0, (8 + 16 + 16 + 52 + 16 + 40 + 36) / 4 - 1, 0xaa, 0xbb,
                                          0xcc, 0xdd})));
    // The first packet is not reported lost: the loss RLE starts at 1000.
    EXPECT_EQ(hex(xr.substr(8, 16)),
              hex(bytes({1, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0x03, 0xe8, 0x03, 0xf2, 0x40, 10, 0, 0})));
    EXPECT_EQ(xr.at(8 + 16 + 16 + 52), 5u);
    EXPECT_EQ(xr.at(8 + 16 + 16 + 52 + 16), 6u);
    EXPECT_EQ(xr.at(8 + 16 + 16 + 52 + 16 + 40), 7u);
    EXPECT_EQ(st.last_reported_seq, 1009);
    EXPECT_TRUE(st.received.empty());
    EXPECT_TRUE(st.rrt_ntp.empty());
    // The next interval goes on from 1009: 1010 missing, 1011 received.
    st.record_packet(1011, 0, 0);
    str next = st.build_xr_packet(remote, local, rtimestamp::from_seconds(7));
    EXPECT_EQ(hex(next.substr(8, 16)),
              hex(bytes({1, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0x03, 0xf2, 0x03, 0xf4, 0xa0, 0x00, 0, 0})));
}

TEST(RtcpStatistics, OnlyTheAskedBlocks) {
    rtcp_statistics st;
    st.parse_xr_attribute(str("voip-metrics"));
    receive_range(st, 1, 3);
    st.build_voip_metrics_block(remote, -1, 20);
    st.build_statistics_summary_block(remote);
    str xr = st.build_xr_packet(remote, local, rtimestamp());
    ASSERT_EQ(xr.length(), 8 + 36);
    EXPECT_EQ(xr.at(8), 7u);
}

TEST(RtcpStatistics, JumpRestartsInsteadOfWalkingEveryNumber) {
    rtcp_statistics st;
    st.loss_rle_max = 65536;
    st.last_reported_seq = 99;
    receive(st, {100, 101, 60000, 60001});
    // The block starts again at the jump.
    EXPECT_EQ(hex(st.build_loss_rle_block(remote)),
              hex(bytes({1, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0xea, 0x60, 0xea, 0x62, 0x40, 2, 0, 0})));
    st.build_voip_metrics_block(remote, -1, 20);
    EXPECT_EQ(st.packets, 4);
    EXPECT_EQ(st.lost, 0);

    // A hostile spread of numbers each just under the jump limit stays a
    // bounded amount of work and a bounded map.
    rtcp_statistics spread;
    spread.parse_xr_attribute(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
    for (int i = 0; i < 6000; i++) spread.record_packet(i * 2999, 0, 0);
    EXPECT_EQ(spread.received.size(), rtcp_statistics::max_received_entries);
    spread.build_voip_metrics_block(remote, -1, 20);
    spread.build_statistics_summary_block(remote);
    str xr = spread.build_xr_packet(remote, local, rtimestamp());
    EXPECT_GT(xr.length(), 8);
    // Every number in a hole is lost; the last 15 are not yet 16 back.
    EXPECT_EQ(spread.lost, spread.packets - 4096 - 15);
}

TEST(RtcpStatistics, ResetClearsEverything) {
    rtcp_statistics st;
    st.parse_xr_attribute(str("pkt-loss-rle"));
    receive_range(st, 1, 5);
    st.add_rtt(100);
    st.add_jitter_sample(1, 2);
    st.reset();
    EXPECT_EQ(st.enabled, 0);
    EXPECT_EQ(st.history, 0xffffffffu);
    EXPECT_TRUE(st.received.empty());
    EXPECT_EQ(st.rtt_samples, 0);
    EXPECT_EQ(st.jitter_started, 0);
}
