// A leg's RTCP over loopback sockets: the compound report with and without
// RTP received and with the peer's XR wishes, SRTCP with its index, the BYE
// once, no RTCP to an all-zero address; and the peer's reports: sender
// reports and XR blocks only about the right sources, the source lock,
// SRTCP tags, cut and malformed compounds.
#include <gtest/gtest.h>

#include <poll.h>

#include "codecs/codec_table.h"
#include "core/ip.h"
#include "core/udp.h"
#include "media/call_port.h"
#include "media/rtcp_packets.h"
#include "media/rtcp_statistics.h"
#include "media/receive_stats.h"
#include "security/srtp.h"
#include "../common/test_support.h"

namespace {

str bytes(std::initializer_list<int> list) {
    str s;
    for (int b : list) s += (char)b;
    return s;
}

str be32(uint32_t v) { return bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); }

const str local_ssrc = bytes({0xaa, 0xbb, 0xcc, 0xdd});
const str remote_ssrc = bytes({0x11, 0x22, 0x33, 0x44});

// A leg with its RTCP socket on loopback and a peer socket it reports to.
struct RtcpLeg : ::testing::Test {
    call_port leg;
    UDP peer;

    void SetUp() override {
        register_codecs();
        ASSERT_TRUE(leg.rtcp_socket4.open(0, c_127_0_0_1, false));
        ASSERT_TRUE(peer.open(0, c_127_0_0_1, false));
        leg.rtcp_destination = ip_address(c_127_0_0_1, peer.get_local_port());
        leg.local_ssrc = local_ssrc;
        leg.cname = str("PBX");
        leg.cname += (char)0;
        leg.packet_size = 20;
        leg.send_codec = codec_ulaw;
    }

    // The next datagram the peer got within 1 s; empty when none came.
    str next_datagram(int wait_ms = 1000) {
        pollfd p{peer.get_socket(), POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return str();
        str data;
        ip_address from;
        char buffer[4096];
        peer.receive_from(data, from, buffer, sizeof buffer);
        return data;
    }

    std::vector<int> part_types(const str& compound) {
        std::vector<int> types;
        int offset = 0;
        str part;
        while (next_rtcp_part(compound, offset, part)) types.push_back((int)part.at(1));
        EXPECT_EQ(offset, compound.length());
        return types;
    }

    // An SR of the peer with one report block about ssrc.
    str peer_sr(const str& about, uint32_t jitter, uint32_t lsr, uint32_t dlsr) {
        str sr = bytes({0x81, 200, 0, 12});
        sr += remote_ssrc;
        sr += be32(0x83aa7e81) + be32(0x12345678) + be32(1) + be32(2) + be32(3);
        sr += about + bytes({0, 0, 0, 0}) + be32(100) + be32(jitter) + be32(lsr) + be32(dlsr);
        return sr;
    }
};

}  // namespace

TEST_F(RtcpLeg, ReportBeforeRtpIsSrWithoutBlockAndSdes) {
    leg.send_rtcp_report();
    str c = next_datagram();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(part_types(c), (std::vector<int>{200, 202}));
    EXPECT_EQ(c.at(0), 0x80u);
    EXPECT_EQ(c.length(), 28 + 16);   // SDES: 15 bytes padded to 16
    EXPECT_EQ(c.substr(4, 4), local_ssrc);
    // No VoIP metrics block before the peer's SSRC is known.
    EXPECT_TRUE(leg.local_voip_metrics.empty());
}

TEST_F(RtcpLeg, ReportWithBlockAndOnlyTheAskedXrBlocks) {
    leg.remote_ssrc = remote_ssrc;
    leg.rx_packets = 90;
    leg.silent_frames = 10;
    leg.rx_ext_seq = 0x10005;
    // A peer without "a=rtcp-xr": no XR, but the metrics block is kept.
    leg.send_rtcp_report();
    str c = next_datagram();
    EXPECT_EQ(part_types(c), (std::vector<int>{200, 202}));
    EXPECT_EQ(c.at(0), 0x81u);
    EXPECT_EQ(c.substr(28, 4), remote_ssrc);
    EXPECT_EQ(c.at(32), 25u);   // 10 * 256 / 100
    EXPECT_EQ(leg.local_voip_metrics.length(), 36);

    // The peer wants VoIP metrics and loss RLE.
    leg.rtcp_stats.parse_xr_attribute(str("voip-metrics pkt-loss-rle"));
    for (int s = 100; s < 110; s++) leg.rtcp_stats.record_packet(s, s * 160, s * 160);
    leg.send_rtcp_report();
    c = next_datagram();
    ASSERT_EQ(part_types(c), (std::vector<int>{200, 202, 207}));
    str xr = c.substr(52 + 16);
    EXPECT_EQ(xr.length(), 8 + 16 + 36);
    EXPECT_EQ(xr.at(8), 1u);
    EXPECT_EQ(xr.at(24), 7u);
    EXPECT_EQ(xr.substr(24), leg.local_voip_metrics);
}

TEST_F(RtcpLeg, SrtcpWithIndexAndTag) {
    leg.local_key = str((char)7, 30);
    leg.srtp_out.tag_length = srtp_tag_length_32;
    leg.srtp_out.init(leg.local_key.left(16), leg.local_key.substr(16, 14), local_ssrc);
    srtp_context peer_in;
    peer_in.tag_length = srtp_tag_length_32;
    peer_in.init(leg.local_key.left(16), leg.local_key.substr(16, 14), str());
    for (uint32_t index = 0; index < 2; index++) {
        leg.send_rtcp_report();
        str c = next_datagram();
        int n = c.length();
        ASSERT_EQ(n, 44 + 4 + 10);
        EXPECT_EQ(be32(0x80000000u | index), c.substr(44, 4));
        ASSERT_EQ(unprotect_srtcp(peer_in, c, 0), srtcp_result::ok);
        EXPECT_EQ(part_types(c), (std::vector<int>{200, 202}));
    }
}

TEST_F(RtcpLeg, ByeOnceAndNeverToAnAllZeroAddress) {
    leg.rtcp_started = 1;
    leg.send_rtcp_bye(str("Disconnect Call"));
    str bye = next_datagram();
    ASSERT_EQ(part_types(bye), (std::vector<int>{203}));
    EXPECT_EQ(bye.substr(9, 15), str("Disconnect Call"));
    leg.send_rtcp_bye(str("Disconnect Call"));
    EXPECT_TRUE(next_datagram(200).empty());

    // "c=0.0.0.0": the kernel would hand it to a local socket on that port.
    UDP wildcard;
    ASSERT_TRUE(wildcard.open(0, str(), false));
    leg.rtcp_destination = ip_address(c_0_0_0_0, wildcard.get_local_port());
    leg.send_rtcp_report();
    pollfd p{wildcard.get_socket(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0);
    leg.rtcp_destination = ip_address(c_127_0_0_1, 0);
    leg.send_rtcp_report();
    EXPECT_TRUE(next_datagram(200).empty());
}

TEST_F(RtcpLeg, SenderReportOfThePeer) {
    leg.remote_ssrc = remote_ssrc;
    ip_address from(c_127_0_0_1, 5001);
    uint32_t n = ntp_middle_word(timestamp::now());
    // About another SSRC: the SR time is kept, no round trip, jitter unchanged.
    leg.receive_rtcp(pad_rtcp_packet(peer_sr(remote_ssrc, 77, n - 65536, 0)), from, rtimestamp::from_seconds(3));
    EXPECT_EQ(leg.last_sr_ntp, bytes({0x7e, 0x81, 0x12, 0x34}));
    EXPECT_NE(leg.last_sr_arrival, 0u);
    EXPECT_EQ(leg.remote_jitter, 0u);
    EXPECT_EQ(leg.rtcp_stats.rtt_samples, 0);
    EXPECT_EQ(leg.last_media_time, rtimestamp::from_seconds(3));
    EXPECT_EQ(leg.rtcp_source, from);
    // About the leg: round trip 1 s (N - LSR - DLSR) plus the time the
    // receive itself took, which a loaded machine stretches.
    uint32_t before = ntp_middle_word(timestamp::now());
    leg.receive_rtcp(pad_rtcp_packet(peer_sr(local_ssrc, 77, before - 3 * 65536, 2 * 65536)), from, rtimestamp());
    uint32_t after = ntp_middle_word(timestamp::now());
    EXPECT_EQ(leg.remote_jitter, 77u);
    ASSERT_EQ(leg.rtcp_stats.rtt_samples, 1);
    EXPECT_GE(leg.rtcp_stats.rtt_average, 65536 - 2);
    EXPECT_LE(leg.rtcp_stats.rtt_average, 65536 + static_cast<int32_t>(after - before) + 2);
    // An SR from another source than the leg's peer SSRC: ignored.
    str other = peer_sr(local_ssrc, 99, n, 0);
    other.set_at(4, 0x99);
    leg.receive_rtcp(pad_rtcp_packet(other), from, rtimestamp());
    EXPECT_EQ(leg.remote_jitter, 77u);
    // A report block cut by the end of the SR is not read.
    str cut = peer_sr(local_ssrc, 55, n - 3 * 65536, 2 * 65536).left(40);
    cut.set_at(3, 9);
    leg.receive_rtcp(cut, from, rtimestamp());
    EXPECT_EQ(leg.remote_jitter, 77u);
}

TEST_F(RtcpLeg, FirstSourceLocksAndSymmetricRtcp) {
    leg.remote_ssrc = remote_ssrc;
    leg.symmetric_rtp = 1;
    ip_address first(c_127_0_0_1, 5001);
    leg.receive_rtcp(pad_rtcp_packet(peer_sr(local_ssrc, 1, 0, 0)), first, rtimestamp::from_seconds(1));
    EXPECT_EQ(leg.rtcp_destination, first);
    // Another port of the same host is the same source.
    ip_address moved(c_127_0_0_1, 5003);
    leg.receive_rtcp(pad_rtcp_packet(peer_sr(local_ssrc, 2, 0, 0)), moved, rtimestamp::from_seconds(2));
    EXPECT_EQ(leg.remote_jitter, 2u);
    EXPECT_EQ(leg.rtcp_destination, moved);
    // Another host: dropped for the rest of the call.
    ip_address second(parse_ip_address(str("127.0.0.2")), 5001);
    leg.receive_rtcp(pad_rtcp_packet(peer_sr(local_ssrc, 3, 0, 0)), second, rtimestamp::from_seconds(3));
    EXPECT_EQ(leg.remote_jitter, 2u);
    EXPECT_EQ(leg.last_media_time, rtimestamp::from_seconds(2));
    EXPECT_EQ(leg.rtcp_destination, moved);
    leg.receive_rtcp(str(), first, rtimestamp::from_seconds(4));
    EXPECT_EQ(leg.last_media_time, rtimestamp::from_seconds(2));
}

TEST_F(RtcpLeg, ExtendedReportOfThePeer) {
    leg.remote_ssrc = remote_ssrc;
    ip_address from(c_127_0_0_1, 5001);
    str voip = bytes({7, 0, 0, 8}) + local_ssrc + str((char)3, 28);
    str xr = bytes({0x80, 207, 0, 0}) + remote_ssrc;
    xr += bytes({4, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8});    // receiver reference time
    xr += bytes({9, 0, 0, 1, 0, 0, 0, 0});                 // unknown block
    xr += voip;
    xr += bytes({7, 0, 0, 7}) + str((char)1, 28);          // VoIP metrics of the wrong length
    leg.receive_rtcp(pad_rtcp_packet(xr), from, rtimestamp::from_seconds(1));
    EXPECT_EQ(leg.rtcp_stats.rrt_ntp, bytes({3, 4, 5, 6}));
    EXPECT_EQ(leg.remote_voip_metrics, voip);
    // The next report carries the DLRR about the peer's reference time.
    leg.rtcp_stats.parse_xr_attribute(str("pkt-loss-rle"));
    leg.rtcp_stats.record_packet(1, 0, 0);
    leg.send_rtcp_report();
    str c = next_datagram();
    ASSERT_EQ(part_types(c), (std::vector<int>{200, 202, 207}));
    EXPECT_EQ(c.substr(52 + 16 + 8 + 16, 12), bytes({5, 0, 0, 3}) + remote_ssrc + bytes({3, 4, 5, 6}));
    // An XR about another source: ignored.
    str other = bytes({0x80, 207, 0, 0}) + local_ssrc + bytes({7, 0, 0, 8}) + str((char)9, 32);
    leg.receive_rtcp(pad_rtcp_packet(other), from, rtimestamp());
    EXPECT_EQ(leg.remote_voip_metrics, voip);
}

TEST_F(RtcpLeg, SrtcpOfThePeer) {
    test_support::marked_log log(false);
    set_log_facility(LOG_MEDIA, true);
    leg.remote_ssrc = remote_ssrc;
    leg.remote_key = str((char)5, 30);
    srtp_context peer_out;
    peer_out.tag_length = srtp_tag_length_80;
    peer_out.init(leg.remote_key.left(16), leg.remote_key.substr(16, 14), remote_ssrc);
    leg.srtp_in.tag_length = srtp_tag_length_80;
    ip_address from(c_127_0_0_1, 5001);

    str packet = pad_rtcp_packet(peer_sr(local_ssrc, 42, 0, 0));
    ASSERT_TRUE(protect_srtcp(peer_out, packet, 3, str()));
    str bad = packet;
    bad.set_at(bad.length() - 2, (byte)(bad.at(bad.length() - 2) ^ 0x10));
    leg.receive_rtcp(bad, from, rtimestamp::from_seconds(1));
    EXPECT_EQ(leg.remote_jitter, 0u);
    EXPECT_TRUE(leg.rtcp_source.address.empty());
    EXPECT_EQ(log.count("Discard SRTCP packet from 127.0.0.1:5001 with wrong MAC"), 1);
    // Too short for index and tag: dropped before the tag check, no line.
    leg.receive_rtcp(packet.left(20), from, rtimestamp::from_seconds(1));
    EXPECT_EQ(log.count("Discard SRTCP packet from 127.0.0.1:5001 with wrong MAC"), 1);
    EXPECT_TRUE(leg.rtcp_source.address.empty());
    leg.receive_rtcp(packet, from, rtimestamp::from_seconds(2));
    EXPECT_EQ(leg.remote_jitter, 42u);
    EXPECT_EQ(leg.rtcp_source, from);
}

TEST_F(RtcpLeg, MalformedCompoundsAreWalkedSafely) {
    leg.remote_ssrc = remote_ssrc;
    ip_address from(c_127_0_0_1, 5001);
    str sr = pad_rtcp_packet(peer_sr(local_ssrc, 5, 0, 0));
    std::vector<str> inputs = {
        bytes({0x80}),
        bytes({0x80, 200, 0xff, 0xff}) + remote_ssrc,
        sr.left(27),
        bytes({0x80, 200, 0, 1}) + remote_ssrc,                          // SR without sender info
        bytes({0x80, 207, 0, 2}) + remote_ssrc + bytes({5, 0, 0xff, 0xff}),   // XR block past its packet
        bytes({0x80, 207, 0, 3}) + remote_ssrc + bytes({5, 0, 0, 0, 1, 2, 3, 4}),   // DLRR shorter than a sub-block
    };
    for (const str& in : inputs) leg.receive_rtcp(in, from, rtimestamp());
    EXPECT_EQ(leg.remote_jitter, 0u);
    EXPECT_EQ(leg.rtcp_stats.rtt_samples, 0);
    // A good SR after a bad part in the same compound is not reached.
    leg.receive_rtcp(bytes({0x80, 202, 0xff, 0}) + sr, from, rtimestamp());
    EXPECT_EQ(leg.remote_jitter, 0u);
    leg.receive_rtcp(sr, from, rtimestamp());
    EXPECT_EQ(leg.remote_jitter, 5u);
}

TEST_F(RtcpLeg, QualityReportOfTheLeg) {
    leg.call_id = "abc@pbx";
    leg.inbound = 1;
    leg.remote_ssrc = remote_ssrc;
    leg.rx_codecs.add(0, codec_ulaw);
    leg.send_rtcp_report();
    next_datagram();
    str report = leg.build_vq_report();
    EXPECT_EQ(report.find("VQSessionReport: CallTerm\r\nLocalMetrics:\r\nCallID:abc@pbx\r\n"), 0);
    EXPECT_NE(report.find("SessionDesc:PT=0 PD=pcmu SR=8000 FD=20 FO=0 FPP=1 PPS=50 PLC=3\r\n"), -1);
    EXPECT_NE(report.find("SSRC=0xaabbccdd\r\n"), -1);
    EXPECT_NE(report.find("SSRC=0x11223344\r\n"), -1);
    EXPECT_EQ(report.find("x-SIPmetrics"), -1);
    EXPECT_NE(report.find("x-SIPterm:SDC=OK\r\n"), -1);
    EXPECT_NE(report.find("QualityEst:MOSLQ=4.1 MOSCQ=4.1\r\n"), -1);
    EXPECT_EQ(report.find("RemoteMetrics"), -1);
    // An outgoing leg that got its answer after 900 ms and ended by the peer.
    leg.inbound = 0;
    leg.service_access_result = "RG";
    leg.request_delay = 900;
    leg.disconnect_reason = "AN";
    leg.connected_time = rtimestamp::now();
    report = leg.build_vq_report();
    EXPECT_NE(report.find("x-SIPmetrics:SVA=RG SRD=900\r\nx-SIPterm:SDC=OK SDR=AN\r\n"), -1);
    EXPECT_NE(report.find("\r\nTimestamps:START="), -1);
}

TEST_F(RtcpLeg, MediaPathHooksFeedTheStatistics) {
    // Without the peer's wish only the jitter is kept.
    stats_note_arrival(leg, 0, 0);
    stats_note_arrival(leg, 160, 320);
    stats_note_receipt(leg, 40000, 160, 320);
    EXPECT_EQ(leg.rtcp_stats.jitter, 10u);
    EXPECT_FALSE(leg.keep_receipt_times);
    EXPECT_TRUE(leg.rtcp_stats.received.empty());
    leg.rtcp_stats.parse_xr_attribute(str("pkt-rcpt-times"));
    stats_note_arrival(leg, 320, 480);
    EXPECT_TRUE(leg.keep_receipt_times);
    stats_note_receipt(leg, 40001, 320, 480);
    ASSERT_EQ(leg.rtcp_stats.received.size(), 1u);
    EXPECT_EQ(leg.rtcp_stats.received.begin()->first, 40001);
    EXPECT_EQ(leg.rtcp_stats.received.begin()->second.receipt_time, 480u);
}
