// RTCP packets of the legs: padding, the sender report with its report
// block, SDES, BYE, the SRTCP trailer both ways, and the bounded walks over
// compounds and XR blocks.
#include <gtest/gtest.h>

#include "media/rtcp_packets.h"
#include "security/srtp.h"

#include "byte_text.h"

namespace {

using byte_text::bytes;
using byte_text::hex;

const str local = bytes({0xaa, 0xbb, 0xcc, 0xdd});
const str remote = bytes({0x11, 0x22, 0x33, 0x44});
const str master_key = bytes({0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0, 0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39});
const str master_salt = bytes({0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6});

void keyed_pair(srtp_context& sender, srtp_context& receiver, int tag_length) {
    sender.tag_length = receiver.tag_length = tag_length;
    sender.init(master_key, master_salt, local);
    receiver.init(master_key, master_salt, remote);
}

}  // namespace

TEST(RtcpPackets, PadsUpToAMultipleOfFour) {
    struct row {
        int length;
        int padded;
        int words;
    } rows[] = {{8, 8, 1}, {9, 12, 2}, {10, 12, 2}, {11, 12, 2}, {12, 12, 2}, {28, 28, 6}, {2, 4, 0}};
    for (const row& r : rows) {
        str p = pad_rtcp_packet(str((char)0x55, r.length));
        ASSERT_EQ(p.length(), r.padded) << r.length;
        EXPECT_EQ(p.at(2) * 256 + p.at(3), (unsigned)r.words) << r.length;
        for (int i = r.length; i < r.padded; i++) EXPECT_EQ(p.at(i), 0u);
    }
    EXPECT_TRUE(pad_rtcp_packet(str()).empty());
}

TEST(RtcpPackets, SenderReportWithoutAndWithBlock) {
    sender_report_fields f;
    f.local_ssrc = local;
    f.tx_timestamp = 0x01020304;
    f.tx_packets = 250;
    f.tx_octets = 40000;
    timestamp now(1500);   // 1970-01-01 00:00:01.500
    str sr = build_sender_report(f, now);
    uint32_t fraction = 500u * 4294967u;
    EXPECT_EQ(hex(pad_rtcp_packet(sr)),
              hex(bytes({0x80, 200, 0, 6, 0xaa, 0xbb, 0xcc, 0xdd, 0x83, 0xaa, 0x7e, 0x81, int(fraction >> 24),
                         int((fraction >> 16) & 255), int((fraction >> 8) & 255), int(fraction & 255), 1, 2, 3, 4,
                         0, 0, 0, 250, 0, 0, 0x9c, 0x40})));

    f.remote_ssrc = remote;
    f.rx_packets = 90;
    f.lost = 10;
    f.rx_ext_seq = 0x00018000;
    f.jitter = 3;
    f.last_sr_ntp = bytes({9, 8, 7, 6});
    f.last_sr_arrival = timestamp(1500 - 5000 + 5000);
    timestamp later(1500 + 5000);
    str with = pad_rtcp_packet(build_sender_report(f, later));
    ASSERT_EQ(with.length(), 52);
    EXPECT_EQ(with.at(0), 0x81u);
    EXPECT_EQ(with.at(3), 12u);
    // Fraction lost 10 * 256 / 100, cumulative 10, the rest as given; DLSR
    // of 5 s is 5 * 65536.
    EXPECT_EQ(hex(with.substr(28)), hex(bytes({0x11, 0x22, 0x33, 0x44, 25, 0, 0, 10, 0, 1, 0x80, 0, 0, 0, 0, 3, 9,
                                               8, 7, 6, 0, 5, 0, 0})));
    // Nothing received and nothing lost: fraction 0; no SR yet: LSR, DLSR 0.
    f.rx_packets = 0;
    f.lost = 0;
    f.last_sr_ntp = str();
    str empty = build_sender_report(f, later);
    EXPECT_EQ(hex(empty.substr(32, 4)), "00 00 00 00");
    EXPECT_EQ(hex(empty.substr(44, 8)), "00 00 00 00 00 00 00 00");
    // Losses beyond the received count: fraction capped at 255.
    f.rx_packets = 0;
    f.lost = 5;
    EXPECT_EQ(build_sender_report(f, later).at(32), 255u);
}

TEST(RtcpPackets, SdesAndBye) {
    str cname("alice@example.com");
    cname += (char)0;
    str sdes = pad_rtcp_packet(build_sdes_cname(local, cname));
    // 4 + 4 + 2 + 18 + 1 = 29 bytes, padded to 32.
    EXPECT_EQ(hex(sdes.left(10)), hex(bytes({0x81, 202, 0, 7, 0xaa, 0xbb, 0xcc, 0xdd, 1, 18})));
    EXPECT_EQ(sdes.substr(10, 18), cname);
    EXPECT_EQ(hex(sdes.substr(28)), "00 00 00 00");

    str bye = pad_rtcp_packet(build_rtcp_bye(local, str("Call Disconnected")));
    EXPECT_EQ(bye.length(), 28);
    EXPECT_EQ(hex(bye.left(9)), hex(bytes({0x81, 203, 0, 6, 0xaa, 0xbb, 0xcc, 0xdd, 17})));
    EXPECT_EQ(bye.substr(9, 17), str("Call Disconnected"));
}

TEST(RtcpPackets, SrtcpBothWays) {
    for (int tag : {4, 10, 0}) {
        srtp_context sender, receiver;
        keyed_pair(sender, receiver, tag);
        str plain = pad_rtcp_packet(build_sdes_cname(local, str("PBX")));
        str packet = plain;
        ASSERT_TRUE(protect_srtcp(sender, packet, 0, str()));
        int t = sender.rtcp_tag_length();
        ASSERT_EQ(packet.length(), plain.length() + 4 + t);
        EXPECT_EQ(packet.left(8), plain.left(8));
        EXPECT_NE(packet.substr(8, plain.length() - 8), plain.substr(8));
        EXPECT_EQ(hex(packet.substr(plain.length(), 4)), "80 00 00 00");
        // The same bytes as the whole-packet protection at index 0.
        srtp_context whole, unused;
        keyed_pair(whole, unused, tag);
        str reference = plain;
        ASSERT_TRUE(whole.protect_rtcp(reference));
        EXPECT_EQ(hex(packet), hex(reference));
        str received = packet;
        ASSERT_EQ(unprotect_srtcp(receiver, received, 0), srtcp_result::ok) << tag;
        EXPECT_EQ(received, plain);
    }
}

TEST(RtcpPackets, SrtcpIndexIdentifierAndFaults) {
    srtp_context sender, receiver;
    keyed_pair(sender, receiver, 4);
    str plain = pad_rtcp_packet(build_rtcp_bye(local, str("x")));
    // Index 7 with a 4-byte master key identifier before the tag.
    str packet = plain;
    ASSERT_TRUE(protect_srtcp(sender, packet, 7, bytes({0, 0, 0, 1})));
    ASSERT_EQ(packet.length(), plain.length() + 4 + 4 + 10);
    EXPECT_EQ(hex(packet.substr(plain.length(), 8)), "80 00 00 07 00 00 00 01");
    str good = packet;
    ASSERT_EQ(unprotect_srtcp(receiver, good, 4), srtcp_result::ok);
    EXPECT_EQ(good, plain);
    // A flipped bit of the tag, of the payload or of the identifier length.
    str bad = packet;
    bad.set_at(bad.length() - 1, (byte)(bad.at(bad.length() - 1) ^ 1));
    EXPECT_EQ(unprotect_srtcp(receiver, bad, 4), srtcp_result::wrong_mac);
    bad = packet;
    bad.set_at(9, (byte)(bad.at(9) ^ 0x80));
    EXPECT_EQ(unprotect_srtcp(receiver, bad, 4), srtcp_result::wrong_mac);
    bad = packet;
    EXPECT_EQ(unprotect_srtcp(receiver, bad, 0), srtcp_result::wrong_mac);
    // Too short for header, index, identifier and tag.
    for (int n : {0, 5, 8 + 4 + 4 + 9}) {
        str cut = packet.left(n);
        EXPECT_EQ(unprotect_srtcp(receiver, cut, 4), srtcp_result::too_short) << n;
    }
    // Without the E flag the payload is clear and only the trailer goes.
    str clear = plain;
    clear += bytes({0, 0, 0, 3});
    srtp_context tagger;
    tagger.tag_length = 4;
    tagger.init(master_key, master_salt, local);
    tagger.add_rtcp_auth_tag(clear);
    ASSERT_EQ(unprotect_srtcp(receiver, clear, 0), srtcp_result::ok);
    EXPECT_EQ(clear, plain);
    // A context without keys never lets a packet through.
    srtp_context unkeyed;
    str any = packet;
    EXPECT_EQ(unprotect_srtcp(unkeyed, any, 4), srtcp_result::wrong_mac);
    EXPECT_FALSE(protect_srtcp(unkeyed, any, 0, str()));
}

TEST(RtcpPackets, CompoundWalkStopsAtBadLengths) {
    str sr = pad_rtcp_packet(bytes({0x80, 200, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    str sdes = pad_rtcp_packet(build_sdes_cname(local, str("PBX")));
    struct row {
        str packet;
        int parts;
    } rows[] = {
        {sr + sdes, 2},
        {sr + sdes.left(sdes.length() - 1), 1},                       // cut last part
        {sr + bytes({0x81, 202, 0xff, 0xff, 0, 0, 0, 0}), 1},         // length far past the end
        {sr + bytes({0x81, 202, 0, 0}), 1},                           // only 4 bytes left
        {bytes({0x80, 200}), 0},
        {str(), 0},
    };
    for (const row& r : rows) {
        int offset = 0, parts = 0;
        str part;
        while (next_rtcp_part(r.packet, offset, part)) parts++;
        EXPECT_EQ(parts, r.parts) << hex(r.packet);
    }
    // XR blocks from offset 8: a block past its packet ends the walk.
    str xr = bytes({0x80, 207, 0, 5, 1, 2, 3, 4, 4, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 9});
    int offset = 8, blocks = 0;
    str block;
    while (next_xr_block(xr, offset, block)) blocks++;
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(block.length(), 12);
}
