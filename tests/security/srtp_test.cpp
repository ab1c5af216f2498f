#include "security/srtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "../common/test_support.h"
#include "hash_test_util.h"
#include "security/hmac.h"

namespace {

const char* master_key_hex = "e1f97a0d3e018be0d64fa32c06de4139";
const char* master_salt_hex = "0ec675ad498afeebb6960b3aabe6";

str be32_text(uint32_t v) { return str((byte)(v >> 24), (byte)(v >> 16), (byte)(v >> 8), (byte)v); }

// A sending and a receiving context keyed with the same master key.
struct pair_of_contexts {
    srtp_context sender, receiver;
    explicit pair_of_contexts(int tag_length) {
        sender.tag_length = receiver.tag_length = tag_length;
        sender.init(from_hex(master_key_hex), from_hex(master_salt_hex), be32_text(0x11223344));
        receiver.init(from_hex(master_key_hex), from_hex(master_salt_hex), be32_text(0));
    }
};

str payload_of(int n, int seed) {
    str p('\0', n);
    char* d = p.writable_data();
    for (int i = 0; i < n; i++) d[i] = (char)(i * 7 + seed);
    return p;
}

str rtp_packet(uint16_t sequence, uint32_t ssrc, const str& payload) {
    str h((byte)0x80, (byte)0, (byte)(sequence >> 8), (byte)sequence);
    h += be32_text(160u * sequence);
    h += be32_text(ssrc);
    return h + payload;
}

str rtcp_packet(uint32_t ssrc, const str& body) {
    str h((byte)0x80, (byte)200, (byte)0, (byte)6);
    return h + be32_text(ssrc) + body;
}

// With a tag length of 0 no tags are made and every check passes.
TEST(Srtp, NoTagsWithoutASuite) {
    pair_of_contexts c(0);
    EXPECT_TRUE(c.sender.rtp_auth_tag(str("anything")).empty());
    str p("12345678abcd");
    c.sender.add_rtcp_auth_tag(p);
    EXPECT_EQ(p, str("12345678abcd"));
    EXPECT_TRUE(c.receiver.check_rtcp_auth_tag(p));
    EXPECT_TRUE(c.receiver.check_rtp_auth_tag(str(), p, 0));
}

// The sending index: roll-over counter above, sequence number below.
TEST(Srtp, SendingIndexSplitsIntoRocAndSequence) {
    pair_of_contexts c(10);
    str payload = payload_of(20, 1);
    ASSERT_TRUE(c.sender.crypt_rtp(payload, 131071));
    EXPECT_EQ(c.sender.roc, 1u);
    EXPECT_EQ(c.sender.rtp.counter_block[12] ^ c.sender.rtp.session_salt.at(12), 0xffu);
    EXPECT_EQ(c.sender.rtp.counter_block[13] ^ c.sender.rtp.session_salt.at(13), 0xffu);
    payload = payload_of(20, 1);
    ASSERT_TRUE(c.sender.crypt_rtp(payload, 131072));
    EXPECT_EQ(c.sender.roc, 2u);
    EXPECT_EQ(c.sender.rtp.counter_block[11] ^ c.sender.rtp.session_salt.at(11), 2u);
    EXPECT_EQ(c.sender.rtp.counter_block[12] ^ c.sender.rtp.session_salt.at(12), 0u);
    EXPECT_EQ(c.sender.rtp.counter_block[13] ^ c.sender.rtp.session_salt.at(13), 0u);
}

// The RTP tag is HMAC-SHA1(auth key, packet + ROC) cut to the tag length.
TEST(Srtp, RtpTagIsTheCutHmac) {
    for (int tag_length : {10, 4}) {
        pair_of_contexts c(tag_length);
        c.sender.roc = 7;
        str packet = rtp_packet(5, 0x11223344, payload_of(160, 3));
        str full = hmac_sha1(c.sender.rtp.session_auth_key, packet + be32_text(7));
        EXPECT_EQ(c.sender.rtp_auth_tag(packet), full.left(tag_length));
    }
}

// Receiving roll-over counter candidates: roc + delta, and 0 for delta 255.
TEST(Srtp, RocCandidates) {
    pair_of_contexts c(10);
    str packet = rtp_packet(9, 0x11223344, payload_of(40, 2));
    c.sender.roc = 6;
    str tag6 = c.sender.rtp_auth_tag(packet);
    c.receiver.roc = 5;
    EXPECT_FALSE(c.receiver.check_rtp_auth_tag(tag6, packet, 0));
    EXPECT_EQ(c.receiver.roc, 5u);
    EXPECT_TRUE(c.receiver.check_rtp_auth_tag(tag6, packet, 1));
    EXPECT_EQ(c.receiver.roc, 6u);

    c.sender.roc = 0;
    str tag0 = c.sender.rtp_auth_tag(packet);
    c.receiver.roc = 1234;
    EXPECT_TRUE(c.receiver.check_rtp_auth_tag(tag0, packet, 255));
    EXPECT_EQ(c.receiver.roc, 0u);
}

// Whole packets, all three tag lengths: out and back, the tag appended and cut.
TEST(Srtp, RtpRoundTripPerTagLength) {
    for (int tag_length : {10, 4, 0}) {
        SCOPED_TRACE(tag_length);
        pair_of_contexts c(tag_length);
        for (int i = 0; i < 300; i++) {
            uint16_t sequence = (uint16_t)(65400 + i);   // wraps after 136 packets
            str payload = payload_of(160, i);
            str packet = rtp_packet(sequence, 0x11223344, payload);
            str wire = packet;
            ASSERT_TRUE(c.sender.protect_rtp(wire));
            ASSERT_EQ(wire.length(), packet.length() + tag_length);
            EXPECT_EQ(wire.left(12), packet.left(12));
            EXPECT_NE(wire.substr(12, 160), payload);
            ASSERT_TRUE(c.receiver.unprotect_rtp(wire)) << "packet " << i;
            ASSERT_EQ(wire, packet) << "packet " << i;
        }
        EXPECT_EQ(c.sender.roc, 1u);
        EXPECT_EQ(c.receiver.roc, 1u);
    }
}

// Without tags the receiving roll-over counter follows the sequence number
// across a wrap, also when packets arrive out of order around it.
TEST(Srtp, UntaggedRocFollowsTheWrap) {
    pair_of_contexts c(0);
    const uint16_t order[] = {65533, 65534, 0, 65535, 1, 2, 65532, 3};
    // Sender side in sequence order, receiver in the order above.
    std::map<uint16_t, std::pair<str, str>> sent;   // sequence -> (clear, protected)
    for (uint16_t s : {65532, 65533, 65534, 65535, 0, 1, 2, 3}) {
        str packet = rtp_packet(s, 0x11223344, payload_of(100, s));
        str wire = packet;
        ASSERT_TRUE(c.sender.protect_rtp(wire));
        sent[s] = {packet, wire};
    }
    for (uint16_t s : order) {
        str wire = sent[s].second;
        ASSERT_TRUE(c.receiver.unprotect_rtp(wire));
        EXPECT_EQ(wire, sent[s].first) << "sequence " << s;
    }
    EXPECT_EQ(c.receiver.roc, 1u);
    EXPECT_EQ(c.receiver.highest_seq, 3);
}

// Tagged: a late packet from before the wrap is still accepted (roc - 1) and
// the next one after the wrap too.
TEST(Srtp, TaggedLatePacketAcrossTheWrap) {
    pair_of_contexts c(10);
    std::map<uint16_t, std::pair<str, str>> sent;
    for (uint16_t s : {65534, 65535, 0, 1}) {
        str packet = rtp_packet(s, 0x11223344, payload_of(50, s));
        str wire = packet;
        ASSERT_TRUE(c.sender.protect_rtp(wire));
        sent[s] = {packet, wire};
    }
    for (uint16_t s : {65534, 0, 65535, 1}) {
        str wire = sent[s].second;
        ASSERT_TRUE(c.receiver.unprotect_rtp(wire)) << s;
        EXPECT_EQ(wire, sent[s].first) << s;
    }
    EXPECT_EQ(c.receiver.roc, 1u);
}

// A new SSRC (a peer that started its stream again) counts from roll-over
// counter 0 on both sides; with tags it is found through the last candidate.
TEST(Srtp, NewStreamStartsItsOwnCounters) {
    for (int tag_length : {10, 0}) {
        SCOPED_TRACE(tag_length);
        pair_of_contexts c(tag_length);
        auto round_trip = [&](uint16_t s, uint32_t ssrc) {
            str packet = rtp_packet(s, ssrc, payload_of(30, s));
            str wire = packet;
            if (!c.sender.protect_rtp(wire)) return false;
            if (!c.receiver.unprotect_rtp(wire)) return false;
            return wire == packet;
        };
        // Three wraps on the first stream.
        for (int i = 0; i < 3 * 65536 + 50; i += 200) ASSERT_TRUE(round_trip((uint16_t)(65000 + i), 0x11111111)) << i;
        EXPECT_EQ(c.sender.roc, 3u);
        EXPECT_EQ(c.receiver.roc, 3u);
        // A new source starting at a lower sequence number.
        for (uint16_t s : {10, 11, 12}) {
            ASSERT_TRUE(round_trip(s, 0x22222222)) << s;
            EXPECT_EQ(c.sender.roc, 0u);
            EXPECT_EQ(c.receiver.roc, 0u);
            EXPECT_EQ(c.receiver.highest_seq, s);
            EXPECT_EQ(c.receiver.stream_ssrc, 0x22222222u);
        }
    }
}

// An old packet of the same stream, from three roll-overs ago, is refused
// even though its tag matches at roll-over counter 0.
TEST(Srtp, OldPacketOfTheSameStreamIsRefused) {
    pair_of_contexts c(10);
    str old_packet = rtp_packet(5, 0x11111111, payload_of(30, 5));
    str old_wire = old_packet;
    ASSERT_TRUE(c.sender.protect_rtp(old_wire));
    for (int i = 6; i < 3 * 65536; i += 300) {
        str wire = rtp_packet((uint16_t)i, 0x11111111, payload_of(30, i));
        ASSERT_TRUE(c.sender.protect_rtp(wire));
        ASSERT_TRUE(c.receiver.unprotect_rtp(wire)) << i;
    }
    EXPECT_EQ(c.receiver.roc, 2u);
    str replay = old_wire;
    EXPECT_FALSE(c.receiver.unprotect_rtp(replay));
    EXPECT_EQ(c.receiver.roc, 2u);
}

// With tags, a packet received before is refused, as is one 128 or more
// behind the highest; late packets inside the window pass once.
TEST(Srtp, ReplayedRtpIsRefusedWithTags) {
    for (int tag_length : {10, 4, 0}) {
        SCOPED_TRACE(tag_length);
        pair_of_contexts c(tag_length);
        std::map<uint16_t, std::pair<str, str>> sent;
        for (int s = 0; s < 300; s++) {
            str packet = rtp_packet((uint16_t)(65400 + s), 0x11223344, payload_of(20, s));
            str wire = packet;
            ASSERT_TRUE(c.sender.protect_rtp(wire));
            sent[(uint16_t)(65400 + s)] = {packet, wire};
        }
        auto receive = [&](int s) {
            str wire = sent[(uint16_t)(65400 + s)].second;
            bool ok = c.receiver.unprotect_rtp(wire);
            if (ok) {
                EXPECT_EQ(wire, sent[(uint16_t)(65400 + s)].first) << s;
            }
            return ok;
        };
        // 0..199 except 71 and 73, crossing the wrap at 136.
        for (int s = 0; s < 200; s++) {
            if (s != 71 && s != 73) {
                ASSERT_TRUE(receive(s)) << s;
            }
        }
        bool tagged = tag_length > 0;
        EXPECT_EQ(receive(199), !tagged) << "the newest once more";
        EXPECT_EQ(receive(150), !tagged) << "an older one once more";
        EXPECT_TRUE(receive(73)) << "late, 126 behind, never seen";
        EXPECT_EQ(receive(73), !tagged) << "the late one once more";
        EXPECT_EQ(receive(71), !tagged) << "128 behind: too old to tell";
        EXPECT_TRUE(receive(200));
        EXPECT_EQ(c.receiver.roc, 1u);
    }
}

// Bad packets are refused without reading past their end and stay unchanged.
TEST(Srtp, BadRtpPacketsAreRefused) {
    pair_of_contexts c(10);
    str good = rtp_packet(1, 0x11223344, payload_of(60, 1));
    str wire = good;
    ASSERT_TRUE(c.sender.protect_rtp(wire));

    str csrc_overflow = wire;
    csrc_overflow.set_at(0, 0x8f);   // 15 CSRCs: 72 header bytes
    str csrc_small = rtp_packet(1, 1, str("ab")) + str("0123456789");
    csrc_small.set_at(0, 0x83);
    str ext_overflow = wire;
    ext_overflow.set_at(0, 0x90);   // extension with length 0xffff words
    ext_overflow.set_at(14, 0xff);
    ext_overflow.set_at(15, 0xff);
    str wrong_version = wire;
    wrong_version.set_at(0, 0x40);
    str flipped_payload = wire;
    flipped_payload.set_at(20, (byte)(flipped_payload.at(20) ^ 1));
    str flipped_tag = wire;
    flipped_tag.set_at(wire.length() - 1, (byte)(flipped_tag.at(wire.length() - 1) ^ 0x80));
    str flipped_header = wire;
    flipped_header.set_at(1, (byte)(flipped_header.at(1) ^ 1));

    const std::pair<const char*, str> cases[] = {
        {"empty", str()},
        {"shorter than a header", wire.left(11)},
        {"header without room for the tag", wire.left(12 + 9)},
        {"only header and tag, tag wrong", wire.left(22)},
        {"CSRC list past the end", csrc_overflow},
        {"CSRC list past the end with tag room", csrc_small},
        {"extension past the end", ext_overflow},
        {"version 1", wrong_version},
        {"payload changed", flipped_payload},
        {"tag changed", flipped_tag},
        {"header changed", flipped_header},
    };
    for (const auto& [name, packet] : cases) {
        str p = packet;
        // Each case on a private buffer of exactly its length.
        p = str(p.to_string().data(), p.length());
        EXPECT_FALSE(c.receiver.unprotect_rtp(p)) << name;
        EXPECT_EQ(p, packet) << name;
    }
    // Sending refuses what is not an RTP packet.
    str short_with_csrcs = rtp_packet(1, 1, str("ab"));
    short_with_csrcs.set_at(0, 0x8f);
    for (const str& p : {str(), str("short"), wrong_version, short_with_csrcs}) {
        str q = p;
        EXPECT_FALSE(c.sender.protect_rtp(q));
        EXPECT_EQ(q, p);
    }
    // And the good one still passes afterwards.
    EXPECT_TRUE(c.receiver.unprotect_rtp(wire));
    EXPECT_EQ(wire, good);
}

// A payload past the counter-mode limit is refused, never sent in the clear.
TEST(Srtp, PayloadPastTheCounterLimitIsRefused) {
    pair_of_contexts c(10);
    str payload = payload_of(65536, 1);
    str before = payload;
    EXPECT_FALSE(c.sender.crypt_rtp(payload, 1));
    EXPECT_EQ(payload, before);
    str packet = rtp_packet(1, 0x11223344, payload);
    str wire = packet;
    EXPECT_FALSE(c.sender.protect_rtp(wire));
    EXPECT_EQ(wire, packet);
}

// SRTCP through the pieces, as a media code assembling packets would use them.
TEST(Srtp, RtcpPiecesRoundTrip) {
    pair_of_contexts c(10);
    str body = payload_of(40, 9);
    str packet = rtcp_packet(0x11223344, body);
    str encrypted = body;
    ASSERT_TRUE(c.sender.crypt_rtcp(encrypted, 77));
    str wire = packet.left(8) + encrypted + be32_text(0x80000000u | 77);
    c.sender.add_rtcp_auth_tag(wire);
    ASSERT_EQ(wire.length(), packet.length() + 4 + 10);
    ASSERT_TRUE(c.receiver.check_rtcp_auth_tag(wire));
    str received = wire.substr(8, body.length());
    ASSERT_TRUE(c.receiver.crypt_rtcp_from(received, 77, wire.substr(4, 4)));
    EXPECT_EQ(received, body);

    // And whole packets: the same bytes on the wire.
    srtp_context whole = c.sender;
    whole.rtcp_send_index = 77;
    str again = packet;
    ASSERT_TRUE(whole.protect_rtcp(again));
    EXPECT_EQ(again, wire);
    ASSERT_TRUE(c.receiver.unprotect_rtcp(again));
    EXPECT_EQ(again, packet);
}

// SRTCP keeps the 80-bit tag with the 32-bit suite; nothing without a suite.
TEST(Srtp, RtcpTagLengths) {
    const std::pair<int, int> rows[] = {{10, 10}, {4, 10}, {0, 0}};
    for (auto [rtp_tag, rtcp_tag] : rows) {
        pair_of_contexts c(rtp_tag);
        EXPECT_EQ(c.sender.rtcp_tag_length(), rtcp_tag);
        str packet = rtcp_packet(0x11223344, payload_of(24, 1));
        str wire = packet;
        ASSERT_TRUE(c.sender.protect_rtcp(wire));
        EXPECT_EQ(wire.length(), packet.length() + 4 + rtcp_tag);
        ASSERT_TRUE(c.receiver.unprotect_rtcp(wire));
        EXPECT_EQ(wire, packet);
    }
}

// The whole 31-bit index enters the counter block: indices 65536 apart get
// different key streams.
TEST(Srtp, RtcpIndexEntersTheCounterBlockInFull) {
    pair_of_contexts c(10);
    str a = payload_of(32, 0), b = payload_of(32, 0);
    ASSERT_TRUE(c.sender.crypt_rtcp(a, 5));
    ASSERT_TRUE(c.sender.crypt_rtcp(b, 5 + 65536));
    EXPECT_NE(a, b);
    const uint32_t index = 0x7edcba98;
    ASSERT_TRUE(c.sender.crypt_rtcp(a, index));
    const str& salt = c.sender.rtcp.session_salt;
    EXPECT_EQ(c.sender.rtcp.counter_block[10] ^ salt.at(10), 0x7eu);
    EXPECT_EQ(c.sender.rtcp.counter_block[11] ^ salt.at(11), 0xdcu);
    EXPECT_EQ(c.sender.rtcp.counter_block[12] ^ salt.at(12), 0xbau);
    EXPECT_EQ(c.sender.rtcp.counter_block[13] ^ salt.at(13), 0x98u);
    EXPECT_EQ(c.sender.rtcp.counter_block[8] ^ salt.at(8), 0u);
    EXPECT_EQ(c.sender.rtcp.counter_block[9] ^ salt.at(9), 0u);
}

TEST(Srtp, RtcpIndexUsedUpRefuses) {
    pair_of_contexts c(10);
    c.sender.rtcp_send_index = 0x7fffffff;
    str packet = rtcp_packet(1, payload_of(8, 1));
    str wire = packet;
    ASSERT_TRUE(c.sender.protect_rtcp(wire));
    ASSERT_TRUE(c.receiver.unprotect_rtcp(wire));
    wire = packet;
    EXPECT_FALSE(c.sender.protect_rtcp(wire));
    EXPECT_EQ(wire, packet);
}

TEST(Srtp, BadRtcpPacketsAreRefused) {
    pair_of_contexts c(10);
    str packet = rtcp_packet(0x11223344, payload_of(20, 1));
    str wire = packet;
    ASSERT_TRUE(c.sender.protect_rtcp(wire));
    str flipped = wire;
    flipped.set_at(10, (byte)(flipped.at(10) ^ 4));
    str flipped_index = wire;
    flipped_index.set_at(wire.length() - 11, (byte)(flipped_index.at(wire.length() - 11) ^ 1));
    const std::pair<const char*, str> cases[] = {
        {"empty", str()},
        {"shorter than the tag", wire.right(9)},
        {"header, index and tag minus one", wire.left(8 + 4 + 10 - 1)},
        {"payload changed", flipped},
        {"index changed", flipped_index},
        {"tag cut", wire.left(wire.length() - 1)},
    };
    for (const auto& [name, p] : cases) {
        str q = str(p.to_string().data(), p.length());
        EXPECT_FALSE(c.receiver.unprotect_rtcp(q)) << name;
        EXPECT_EQ(q, p) << name;
        EXPECT_FALSE(c.receiver.check_rtcp_auth_tag(q)) << name;
    }
}

// The mismatch line names the stream and never shows a tag.
TEST(Srtp, MacMismatchLogNamesTheStream) {
    test_support::marked_log log(true);
    pair_of_contexts c(10);
    str wire = rtcp_packet(0xa1b2c3d4, payload_of(20, 1));
    ASSERT_TRUE(c.sender.protect_rtcp(wire));
    str received_tag = wire.right(10);
    wire.set_at(wire.length() - 1, (byte)(wire.at(wire.length() - 1) ^ 1));
    EXPECT_FALSE(c.receiver.unprotect_rtcp(wire));
    std::vector<std::string> lines = log.lines();
    int found = 0;
    for (const std::string& l : lines) {
        if (l.find("SRTP MAC mismatch") == std::string::npos) continue;
        found++;
        EXPECT_NE(l.find("a1b2c3d4"), std::string::npos) << l;
        EXPECT_EQ(l.find(to_hex(received_tag).substr(0, 8)), std::string::npos) << l;
        EXPECT_EQ(l.find(to_hex(wire.right(10)).substr(0, 8)), std::string::npos) << l;
    }
    EXPECT_EQ(found, 1);
}

// A context that was never keyed protects and accepts nothing.
TEST(Srtp, UnkeyedContextRefuses) {
    srtp_context c;
    c.tag_length = 0;
    str rtp = rtp_packet(1, 2, payload_of(20, 1)), rtcp = rtcp_packet(2, payload_of(20, 1));
    str a = rtp, b = rtp, d = rtcp, e = rtcp + be32_text(0x80000001u);
    EXPECT_FALSE(c.protect_rtp(a));
    EXPECT_FALSE(c.unprotect_rtp(b));
    EXPECT_FALSE(c.protect_rtcp(d));
    EXPECT_FALSE(c.unprotect_rtcp(e));
    EXPECT_EQ(a, rtp);
    EXPECT_EQ(d, rtcp);
}

// Keying again resets the counters and keeps the tag length.
TEST(Srtp, InitAgainResetsCounters) {
    pair_of_contexts c(4);
    str wire = rtp_packet(65535, 0x11223344, payload_of(10, 1));
    ASSERT_TRUE(c.sender.protect_rtp(wire));
    wire = rtp_packet(0, 0x11223344, payload_of(10, 1));
    ASSERT_TRUE(c.sender.protect_rtp(wire));
    EXPECT_EQ(c.sender.roc, 1u);
    c.sender.init(from_hex(master_key_hex), from_hex(master_salt_hex), be32_text(1));
    EXPECT_EQ(c.sender.roc, 0u);
    EXPECT_FALSE(c.sender.seq_known);
    EXPECT_EQ(c.sender.tag_length, 4);
    c.sender.clear();
    EXPECT_FALSE(c.sender.keyed);
    EXPECT_EQ(c.sender.tag_length, 0);
    EXPECT_TRUE(c.sender.ssrc.empty());
}

}  // namespace
