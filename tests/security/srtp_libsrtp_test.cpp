// Our SRTP and SRTCP against libsrtp2 as the standard peer: each side
// protects, the other unprotects, over more than 65536 packets so the RTP
// roll-over counter and the upper bits of the SRTCP index come into play.
// libsrtp2 is linked into the tests only (Debian package libsrtp2-dev).
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <random>
#include <string>

#include "security/srtp.h"

namespace {

const int packet_count = 70000;
const uint32_t stream_ssrc = 0xdeadbeef;

struct suite {
    const char* name;
    int rtp_tag;   // our tag_length
};

const suite suites[] = {
    {"AES_CM_128_HMAC_SHA1_80", 10},
    {"AES_CM_128_HMAC_SHA1_32", 4},
    {"AES_CM_128_HMAC_SHA1_0", 0},
};

void PrintTo(const suite& s, std::ostream* os) { *os << s.name; }

void libsrtp_once() {
    static bool done = false;
    if (!done) {
        ASSERT_EQ(srtp_init(), srtp_err_status_ok);
        done = true;
    }
}

// One libsrtp2 session with the standard policies of a suite.
struct peer {
    srtp_t session = nullptr;
    peer(const uint8_t key[30], int rtp_tag, bool sending) {
        srtp_policy_t p;
        memset(&p, 0, sizeof p);
        if (rtp_tag == 10) {
            srtp_crypto_policy_set_rtp_default(&p.rtp);
            srtp_crypto_policy_set_rtcp_default(&p.rtcp);
        } else if (rtp_tag == 4) {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
            srtp_crypto_policy_set_rtcp_default(&p.rtcp);
        } else {
            srtp_crypto_policy_set_aes_cm_128_null_auth(&p.rtp);
            srtp_crypto_policy_set_aes_cm_128_null_auth(&p.rtcp);
        }
        p.ssrc.type = sending ? ssrc_any_outbound : ssrc_any_inbound;
        p.key = const_cast<uint8_t*>(key);
        p.window_size = 128;
        p.allow_repeat_tx = 0;
        p.next = nullptr;
        EXPECT_EQ(srtp_create(&session, &p), srtp_err_status_ok);
    }
    ~peer() {
        if (session) srtp_dealloc(session);
    }
};

struct keys {
    uint8_t bytes[30];
    explicit keys(unsigned seed) {
        std::mt19937 rng(seed);
        for (uint8_t& b : bytes) b = (uint8_t)rng();
    }
    str master_key() const { return str(bytes, 16); }
    str master_salt() const { return str(bytes + 16, 14); }
};

// RTP packet i of the stream: 12-byte header, 160-byte payload.
int make_rtp(uint8_t* buf, int i, uint16_t first_sequence) {
    uint16_t sequence = (uint16_t)(first_sequence + i);
    uint32_t timestamp = 160u * (uint32_t)i;
    uint8_t h[12] = {0x80, 0x00, (uint8_t)(sequence >> 8), (uint8_t)sequence,
                     (uint8_t)(timestamp >> 24), (uint8_t)(timestamp >> 16), (uint8_t)(timestamp >> 8), (uint8_t)timestamp,
                     (uint8_t)(stream_ssrc >> 24), (uint8_t)(stream_ssrc >> 16), (uint8_t)(stream_ssrc >> 8),
                     (uint8_t)stream_ssrc};
    memcpy(buf, h, 12);
    for (int j = 0; j < 160; j++) buf[12 + j] = (uint8_t)(i * 13 + j);
    return 172;
}

// RTCP packet i: a sender report with one report block (52 bytes).
int make_rtcp(uint8_t* buf, int i) {
    uint8_t h[8] = {0x81, 200, 0, 12, (uint8_t)(stream_ssrc >> 24), (uint8_t)(stream_ssrc >> 16),
                    (uint8_t)(stream_ssrc >> 8), (uint8_t)stream_ssrc};
    memcpy(buf, h, 8);
    for (int j = 8; j < 52; j++) buf[j] = (uint8_t)(i * 5 + j);
    return 52;
}

class SrtpAgainstLibsrtp : public ::testing::TestWithParam<suite> {
protected:
    void SetUp() override { libsrtp_once(); }
};

TEST_P(SrtpAgainstLibsrtp, LibsrtpProtectsWeUnprotectRtp) {
    const suite& s = GetParam();
    keys k(1);
    peer sender(k.bytes, s.rtp_tag, true);
    ASSERT_NE(sender.session, nullptr);
    srtp_context ours;
    ours.tag_length = s.rtp_tag;
    ours.init(k.master_key(), k.master_salt(), str());
    uint8_t buf[256], clear[256];
    for (int i = 0; i < packet_count; i++) {
        int n = make_rtp(clear, i, 65000);
        memcpy(buf, clear, n);
        int len = n;
        ASSERT_EQ(srtp_protect(sender.session, buf, &len), srtp_err_status_ok) << i;
        ASSERT_EQ(len, n + s.rtp_tag);
        str packet(buf, len);
        ASSERT_TRUE(ours.unprotect_rtp(packet)) << "packet " << i;
        ASSERT_EQ(packet, str(clear, n)) << "packet " << i;
    }
    EXPECT_EQ(ours.roc, 2u);   // sequence 65000 + 69999 wraps twice
}

TEST_P(SrtpAgainstLibsrtp, WeProtectLibsrtpUnprotectsRtp) {
    const suite& s = GetParam();
    keys k(2);
    peer receiver(k.bytes, s.rtp_tag, false);
    ASSERT_NE(receiver.session, nullptr);
    srtp_context ours;
    ours.tag_length = s.rtp_tag;
    ours.init(k.master_key(), k.master_salt(), str());
    uint8_t buf[256], clear[256];
    for (int i = 0; i < packet_count; i++) {
        int n = make_rtp(clear, i, 65000);
        str packet(clear, n);
        ASSERT_TRUE(ours.protect_rtp(packet)) << i;
        ASSERT_EQ(packet.length(), n + s.rtp_tag);
        memcpy(buf, packet.data(), packet.length());
        int len = packet.length();
        ASSERT_EQ(srtp_unprotect(receiver.session, buf, &len), srtp_err_status_ok) << "packet " << i;
        ASSERT_EQ(len, n);
        ASSERT_EQ(memcmp(buf, clear, n), 0) << "packet " << i;
    }
    EXPECT_EQ(ours.roc, 2u);
}

TEST_P(SrtpAgainstLibsrtp, LibsrtpProtectsWeUnprotectRtcp) {
    const suite& s = GetParam();
    keys k(3);
    peer sender(k.bytes, s.rtp_tag, true);
    ASSERT_NE(sender.session, nullptr);
    srtp_context ours;
    ours.tag_length = s.rtp_tag;
    ours.init(k.master_key(), k.master_salt(), str());
    uint8_t buf[256], clear[256];
    for (int i = 0; i < packet_count; i++) {
        int n = make_rtcp(clear, i);
        memcpy(buf, clear, n);
        int len = n;
        ASSERT_EQ(srtp_protect_rtcp(sender.session, buf, &len), srtp_err_status_ok) << i;
        ASSERT_EQ(len, n + 4 + ours.rtcp_tag_length());
        str packet(buf, len);
        ASSERT_TRUE(ours.unprotect_rtcp(packet)) << "packet " << i;
        ASSERT_EQ(packet, str(clear, n)) << "packet " << i;
    }
}

TEST_P(SrtpAgainstLibsrtp, WeProtectLibsrtpUnprotectsRtcp) {
    const suite& s = GetParam();
    keys k(4);
    peer receiver(k.bytes, s.rtp_tag, false);
    ASSERT_NE(receiver.session, nullptr);
    srtp_context ours;
    ours.tag_length = s.rtp_tag;
    ours.init(k.master_key(), k.master_salt(), str());
    uint8_t buf[256], clear[256];
    for (int i = 0; i < packet_count; i++) {
        int n = make_rtcp(clear, i);
        str packet(clear, n);
        ASSERT_TRUE(ours.protect_rtcp(packet)) << i;
        memcpy(buf, packet.data(), packet.length());
        int len = packet.length();
        ASSERT_EQ(srtp_unprotect_rtcp(receiver.session, buf, &len), srtp_err_status_ok) << "packet " << i;
        ASSERT_EQ(len, n);
        ASSERT_EQ(memcmp(buf, clear, n), 0) << "packet " << i;
    }
    EXPECT_EQ(ours.rtcp_send_index, (uint32_t)packet_count);
}

// A packet libsrtp protected and we then changed is refused by our side.
TEST(SrtpAgainstLibsrtpTagged, ChangedPacketsAreRefused) {
  libsrtp_once();
  for (const suite& s : {suites[0], suites[1]}) {
    SCOPED_TRACE(s.name);
    keys k(5);
    peer sender(k.bytes, s.rtp_tag, true);
    srtp_context ours;
    ours.tag_length = s.rtp_tag;
    ours.init(k.master_key(), k.master_salt(), str());
    uint8_t buf[256];
    int len = make_rtp(buf, 0, 1);
    ASSERT_EQ(srtp_protect(sender.session, buf, &len), srtp_err_status_ok);
    for (int at : {1, 12, 100, len - 1}) {
        str packet(buf, len);
        packet.set_at(at, (byte)(packet.at(at) ^ 0x10));
        EXPECT_FALSE(ours.unprotect_rtp(packet)) << "byte " << at;
    }
    len = make_rtcp(buf, 0);
    ASSERT_EQ(srtp_protect_rtcp(sender.session, buf, &len), srtp_err_status_ok);
    for (int at : {0, 9, len - 11, len - 1}) {
        str packet(buf, len);
        packet.set_at(at, (byte)(packet.at(at) ^ 0x10));
        EXPECT_FALSE(ours.unprotect_rtcp(packet)) << "byte " << at;
    }
  }
}

// After a roll-over on one SSRC the stream moves to a new SSRC: both sides
// count the new stream's roll-overs from 0, as libsrtp2 does.
TEST(SrtpAgainstLibsrtpTagged, NewSsrcAfterARollOver) {
    libsrtp_once();
    for (const suite& s : suites) {
        SCOPED_TRACE(s.name);
        keys k(6);
        peer their_sender(k.bytes, s.rtp_tag, true), their_receiver(k.bytes, s.rtp_tag, false);
        srtp_context our_sender, our_receiver;
        our_sender.tag_length = our_receiver.tag_length = s.rtp_tag;
        our_sender.init(k.master_key(), k.master_salt(), str());
        our_receiver.init(k.master_key(), k.master_salt(), str());
        uint8_t buf[256], clear[256];
        for (int i = 0; i < 1200; i++) {
            int n = make_rtp(clear, i, 65000);
            if (i >= 1000) {
                // The second stream: SSRC 0x01020304, sequence numbers from 300.
                clear[2] = (uint8_t)((i - 700) >> 8);
                clear[3] = (uint8_t)(i - 700);
                clear[8] = 1, clear[9] = 2, clear[10] = 3, clear[11] = 4;
            }
            // Theirs to ours.
            memcpy(buf, clear, n);
            int len = n;
            ASSERT_EQ(srtp_protect(their_sender.session, buf, &len), srtp_err_status_ok) << i;
            str packet(buf, len);
            ASSERT_TRUE(our_receiver.unprotect_rtp(packet)) << "packet " << i;
            ASSERT_EQ(packet, str(clear, n)) << "packet " << i;
            // Ours to theirs.
            str ours(clear, n);
            ASSERT_TRUE(our_sender.protect_rtp(ours)) << i;
            memcpy(buf, ours.data(), ours.length());
            len = ours.length();
            ASSERT_EQ(srtp_unprotect(their_receiver.session, buf, &len), srtp_err_status_ok) << "packet " << i;
            ASSERT_EQ(memcmp(buf, clear, n), 0) << "packet " << i;
        }
        EXPECT_EQ(our_sender.roc, 0u);
        EXPECT_EQ(our_receiver.roc, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpAgainstLibsrtp, ::testing::ValuesIn(suites),
                         [](const ::testing::TestParamInfo<suite>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
