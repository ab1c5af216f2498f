// The pieces of the leg's descriptions: crypto lines and values, the
// rtcp-xr line, packet times, payload numbers and the description
// functions of the relayed media lines.
#include <gtest/gtest.h>

#include "core/ip.h"
#include "core/text.h"
#include "media/sdp_lines.h"

namespace {

// Forty characters without padding give 40 / 4 * 3 = 30 bytes, the room of a 16-byte AES key and
// its 14-byte salt. The CryptoValues rows take it in place of %s.
const char* const key40 = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";   // 30 bytes

}  // namespace

TEST(SdpLines, CryptoLineHoldsTheKeyAsFortyBase64Characters) {
    str key = random_bytes(30);
    str line = crypto_line(1, c_crypto_suite_aes32, key);
    // The prefix is 11 characters up to the tag's space, 24 for the suite and its space, and 7 for
    // "inline:", together 42. The assertion stops the test before the key is cut at a wrong
    // offset.
    ASSERT_EQ(line.left(42), "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:");
    str b64 = line.substr(42);
    // Thirty bytes divide by three, so the base64 has no "=" at its end. The exact length also
    // shows that no lifetime or other parameter follows the key.
    EXPECT_EQ(b64.length(), 40);
    EXPECT_EQ(base64_decode(b64), key);
}

TEST(SdpLines, CryptoValues) {
    struct row {
        const char* value;
        bool accepted;
        int tag;
        const char* suite;
        // Bytes of authentication tag per packet, from the bits in the suite's name: 80 / 8 = 10,
        // 32 / 8 = 4, and 0 for the suite without one.
        int tag_length;
    } rows[] = {
        {"1 AES_CM_128_HMAC_SHA1_32 inline:%s", true, 1, "AES_CM_128_HMAC_SHA1_32", 4},
        {"7 AES_CM_128_HMAC_SHA1_80 inline:%s|2^20|1:32", true, 7, "AES_CM_128_HMAC_SHA1_80", 10},
        {"2 AES_CM_128_HMAC_SHA1_0 inline:%s|2^31", true, 2, "AES_CM_128_HMAC_SHA1_0", 0},
        {"1  AES_CM_128_HMAC_SHA1_80   inline:%s ", true, 1, "AES_CM_128_HMAC_SHA1_80", 10},
        {"1 AES_256_CM_HMAC_SHA1_80 inline:%s", false, 0, "", 0},   // unknown suite
        {"1 aes_cm_128_hmac_sha1_80 inline:%s", false, 0, "", 0},   // suites are case-sensitive
        {"1 AES_CM_128_HMAC_SHA1_80", false, 0, "", 0},             // short line
        {"1", false, 0, "", 0},
        {"", false, 0, "", 0},
        {"x AES_CM_128_HMAC_SHA1_80 inline:%s", false, 0, "", 0},   // tag not a number
        {"1234567890 AES_CM_128_HMAC_SHA1_80 inline:%s", false, 0, "", 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline%s", false, 0, "", 0},    // no ":"
        {"1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9", false, 0, "", 0},   // 24 bytes
        {"1 AES_CM_128_HMAC_SHA1_80 inline:%sAAAA", false, 0, "", 0},   // 33 bytes
        {"1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jd*gwgKCkgewkyMjA7fQp9CnVubGVz", false, 0, "", 0},
    };
    for (const row& r : rows) {
        std::string text = r.value;
        size_t at = text.find("%s");
        // Rows without %s stay as they are: they end before the key or bring a key text of their
        // own.
        if (at != std::string::npos) text.replace(at, 2, key40);
        crypto_offer offer;
        SCOPED_TRACE(text);
        ASSERT_EQ(parse_crypto_value(str::from(text), offer), r.accepted);
        // A refused value promises nothing about the offer's fields, so the zeros and empty suites
        // in those rows are only fillers.
        if (!r.accepted) continue;
        EXPECT_EQ(offer.tag, r.tag);
        EXPECT_EQ(offer.suite, r.suite);
        EXPECT_EQ(offer.tag_length, r.tag_length);
        // The key must end before "|2^20|1:32" and before a trailing space. If either got into the
        // decoding, the bytes or the length would differ.
        EXPECT_EQ(offer.key, base64_decode(str(key40)));
        EXPECT_EQ(offer.key.length(), 30);
    }
}

// Each flag switches one word on, and the words keep the order of the flags. With flags 3 and 5
// set the line is "rcvr-rtt=all voip-metrics" after the name; with no flag set it is empty, not a
// bare "a=rtcp-xr:".
TEST(SdpLines, RtcpXrLineInTheFixedOrder) {
    struct row {
        uint8_t flags[6];
        const char* line;
    } rows[] = {
        {{0, 0, 0, 0, 0, 0}, ""},
        {{0, 0, 0, 1, 0, 1}, "a=rtcp-xr:rcvr-rtt=all voip-metrics"},
        {{1, 1, 1, 1, 1, 1},
         "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all stat-summary=loss,dup,jitt voip-metrics"},
        {{0, 0, 0, 0, 1, 0}, "a=rtcp-xr:stat-summary=loss,dup,jitt"},
        {{0, 1, 1, 0, 0, 0}, "a=rtcp-xr:pkt-dup-rle pkt-rcpt-times"},
    };
    for (const row& r : rows) EXPECT_EQ(rtcp_xr_line(r.flags), r.line);
}

TEST(SdpLines, PacketTimesAndPayloadNumbers) {
    // The accepted times are multiples of ten from 10 to 150 ms. So 5 and 25 fail on the step, 160
    // on the upper end, and zero and negative values on the lower end.
    for (int ms : {10, 20, 30, 60, 150}) EXPECT_TRUE(usable_ptime(ms)) << ms;
    for (int ms : {-20, 0, 5, 25, 160, 1000, 2147483640}) EXPECT_FALSE(usable_ptime(ms)) << ms;
    struct row {
        const char* word;
        // -1 stands for "no payload number". RTP has seven bits for it, so 127 is the last one
        // accepted. A leading zero, a space or a trailing letter also refuses the word, and a huge
        // number must not wrap into the range.
        int number;
    } rows[] = {{"0", 0}, {"8", 8}, {"101", 101}, {"127", 127}, {"128", -1}, {"255", -1}, {"-1", -1},
                {"", -1}, {"1a", -1}, {"0101", -1}, {"99999999999", -1}, {" 8", -1}};
    for (const row& r : rows) EXPECT_EQ(payload_number(str(r.word)), r.number) << r.word;
}

TEST(SdpLines, AttributeNamesAndValues) {
    EXPECT_EQ(attribute_name(str("a=rtpmap:0 PCMU/8000")), "rtpmap");
    EXPECT_EQ(attribute_value(str("a=rtpmap:0 PCMU/8000")), "0 PCMU/8000");
    EXPECT_EQ(attribute_name(str("a=sendonly")), "sendonly");
    // Without a colon the rest of the line is the name and the value is empty.
    EXPECT_EQ(attribute_value(str("a=sendonly")), "");
    EXPECT_EQ(attribute_name(str("c=IN IP4 1.2.3.4")), "");
    // One character is shorter than the "a=" prefix, so the length has to be respected before the
    // name is cut out.
    EXPECT_EQ(attribute_name(str("a")), "");
}

TEST(SdpLines, MediaKinds) {
    struct row {
        const char* media;
        const char* protocol;
        // 1 is image over udptl, 2 is video over RTP/AVP or RTP/SAVP, and 0 is everything else,
        // audio included. The protocol is compared with its case, so "UDPTL" gives 0.
        int kind;
    } rows[] = {{"image", "udptl", 1},    {"image", "UDPTL", 0},       {"image", "RTP/AVP", 0},
                {"video", "RTP/AVP", 2},  {"video", "RTP/SAVP", 2},    {"video", "RTP/SAVPF", 0},
                {"audio", "RTP/AVP", 0},  {"application", "udptl", 0}, {"", "", 0}};
    for (const row& r : rows) {
        m_line m;
        m.media_type = r.media;
        m.protocol = r.protocol;
        EXPECT_EQ(m.media_kind(), r.kind) << r.media << " " << r.protocol;
    }
}

TEST(SdpLines, SetSdpAddressRewritesOriginSessionAndMediaConnections) {
    sdp d(str("v=0\r\no=alice 1 2 IN IP4 192.0.2.1\r\ns=x\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
              "m=image 4000 udptl t38\r\nc=IN IP4 192.0.2.9\r\na=T38FaxVersion:0\r\n"
              "m=video 4002 RTP/AVP 96\r\nc=IN IP6 2001:db8::1\r\nc=IN IP4 192.0.2.8\r\n"));
    // The new address goes in as plain text and is not parsed, which is why a placeholder in
    // braces is accepted.
    set_sdp_address(d, str("{x-pre-adrs}"));
    EXPECT_EQ(d.origin_address, "{x-pre-adrs}");
    EXPECT_EQ(d.connection_address, "{x-pre-adrs}");
    ASSERT_EQ(d.media.size(), 2u);
    EXPECT_EQ(d.media[0].attributes[0], "c=IN {x-pre-ipv} {x-pre-adrs}");
    EXPECT_EQ(d.media[0].attributes[1], "a=T38FaxVersion:0");
    // Both connection lines of the section change, the IP6 one too. The family word is replaced
    // along with the address, since the old family need not fit the new one.
    EXPECT_EQ(d.media[1].attributes[0], "c=IN {x-pre-ipv} {x-pre-adrs}");
    EXPECT_EQ(d.media[1].attributes[1], "c=IN {x-pre-ipv} {x-pre-adrs}");
}

TEST(SdpLines, MediaConnectionAddressTakesTheLastLine) {
    // An empty str is the answer for "no address", whether the list is empty or has no connection
    // line.
    EXPECT_EQ(media_connection_address({}), str());
    EXPECT_EQ(media_connection_address({str("a=sendrecv")}), str());
    EXPECT_EQ(media_connection_address({str("c=IN IP4 192.0.2.1"), str("a=x"), str("c=IN IP4 192.0.2.7")}),
              parse_ip_address(str("192.0.2.7")));
    EXPECT_EQ(media_connection_address({str("c=IN IP6 2001:db8::5")}), parse_ip_address(str("2001:db8::5")));
    // Names and garbage are no address (and never the hold address 0.0.0.0).
    EXPECT_EQ(media_connection_address({str("c=IN IP4 host.example.com")}), str());
    EXPECT_EQ(media_connection_address({str("c=IN IP4")}), str());
    EXPECT_EQ(media_connection_address({str("c=IN IP4 1.2.3")}), str());
    // The hold address parses to a real value of its own, so a caller can tell it from the empty
    // result of a failed parse.
    EXPECT_EQ(connection_address_bytes(str("0.0.0.0")), c_0_0_0_0);
}
