/*
 * Checks the text a sip_packet prints for a given peer and transport number, together with the
 * placeholder filling and address replacement that shape it. Most tests take the same sample
 * request, change a few fields and search the printed string. The settings and the address
 * replacement table outlive a single test, so the fixture puts them back before and after each
 * one. The table is read from its setting once, which is why a test that changes the list must
 * also reset the table.
 */
#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/ip.h"
#include "frame/wiring.h"
#include "sip/constants.h"
#include "sip/packet.h"

static std::string S(const str& s) { return s.to_string(); }

// Addresses are passed as raw bytes, here four of them, not as dotted text.
static const str v4_peer((byte)127, (byte)0, (byte)0, (byte)1);

// The first Via and the first Contact hold placeholders, so their printed text depends on the peer
// and transport given to print. The second Via and Contact are fixed text and must come out
// unchanged.
static sip_packet sample_request() {
    sip_packet p(m_invite, sip_address(str("\"A\" <sip:a@h>;tag=1")), sip_address(str("sip:b@h")), str("cid@h"),
                 str());
    p.request_uri.set(str("sip:b@h"));
    p.cseq = 3;
    p.add_via(str("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK1"));
    p.add_via(str("SIP/2.0/UDP other;branch=z9hG4bK0"));
    p.add_route(str("<sip:proxy;lr>"));
    p.add_contact(str("<sip:a@{x-pre-adr}:{x-pre-port}>"));
    p.add_contact(str("<sip:a2@h>"));
    p.add_header(str("User-Agent"), str("test"));
    p.expires = str("60");
    return p;
}

class SipPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        install_sip_hooks();
        set_setting(s_short_header, str("false"), false);
        set_setting(s_ip_replacement_list, str(""), false);
        // Clearing the setting alone would not be enough, since entries already read into the
        // table would stay in force.
        reset_ip_replacement_table();
    }
    // Runs the same reset again, because ShortHeaders and AddressRepresentation end with changed
    // settings that would otherwise reach later tests in the process.
    void TearDown() override { SetUp(); }
};

TEST_F(SipPrinter, HeaderOrderAndLongNames) {
    std::string out = S(sample_request().print(v4_peer, 1));
    // The entries that end in a colon leave the port out of the comparison. The To address was
    // given without angle brackets and is expected with them, and Max-Forwards: 70 appears
    // although the sample never sets it.
    const char* order[] = {"INVITE sip:b@h SIP/2.0\r\n",
                           "Via: SIP/2.0/udp 127.0.0.1:",
                           "Via: SIP/2.0/UDP other;branch=z9hG4bK0\r\n",
                           "Route: <sip:proxy;lr>\r\n",
                           "From: \"A\" <sip:a@h>;tag=1\r\n",
                           "To: <sip:b@h>\r\n",
                           "Call-ID: cid@h\r\n",
                           "CSeq: 3 INVITE\r\n",
                           "Max-Forwards: 70\r\n",
                           "Contact: <sip:a@127.0.0.1:",
                           "Contact: <sip:a2@h>\r\n",
                           "User-Agent: test\r\n",
                           "Expires: 60\r\n",
                           "Content-Length: 0\r\n\r\n"};
    size_t at = 0;
    for (const char* line : order) {
        size_t f = out.find(line, at);
        ASSERT_NE(f, std::string::npos) << line << "\n" << out;
        // Searching on from just past the last hit enforces the order, while still allowing other
        // lines in between.
        at = f + 1;
    }
    EXPECT_EQ(out.find("Content-Type"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");
}

TEST_F(SipPrinter, ShortHeaders) {
    // The setting is matched without regard to case. Below, "yes" does not count as true and the
    // long names stay.
    for (const char* value : {"true", "TRUE"}) {
        set_setting(s_short_header, str(value), false);
        sip_packet p = sample_request();
        p.content_type = c_text_plain;
        p.bodies.push_back(str("hi"));
        std::string out = S(p.print(v4_peer, 1));
        // CSeq, Max-Forwards, Route and Expires keep their long names even in this mode. The
        // length is 2 for the two bytes of "hi".
        for (const char* h : {"\r\nv: ", "\r\nf: ", "\r\nt: ", "\r\ni: ", "\r\nm: ", "\r\nc: text/plain\r\n",
                              "\r\nl: 2\r\n\r\nhi", "\r\nCSeq: ", "\r\nMax-Forwards: ", "\r\nRoute: ", "\r\nExpires: "})
            EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;
    }
    set_setting(s_short_header, str("yes"), false);
    std::string out = S(sample_request().print(v4_peer, 1));
    EXPECT_NE(out.find("\r\nFrom: "), std::string::npos);
}

TEST_F(SipPrinter, MaxForwardsInRequestsOnly) {
    sip_packet req = sample_request();
    // Zero is a real value here and must be printed, not taken as unset.
    req.max_forwards = 0;
    EXPECT_NE(S(req.print(v4_peer, 1)).find("Max-Forwards: 0\r\n"), std::string::npos);
    sip_packet resp(200, c_ok, req);
    std::string out = S(resp.print(v4_peer, 1));
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the status line.
    EXPECT_EQ(out.rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    EXPECT_EQ(out.find("Max-Forwards"), std::string::npos);
}

TEST_F(SipPrinter, CryptoOnlyOverTlsOrInResponses) {
    sip_packet req = sample_request();
    req.content_type = c_application_sdp;
    sdp d;
    m_line m;
    m.media_type = str("audio");
    m.port = str("4000");
    m.protocol = str("RTP/SAVP");
    m.formats.push_back(str("0"));
    m.attributes.push_back(str("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY"));
    m.attributes.push_back(str("a=rtpmap:0 PCMU/8000"));
    d.media.push_back(m);
    req.sdps.push_back(d);
    // Skips the 16 characters of "Content-Length: " and compares the number with the bytes after
    // the blank line. With the blank line at 300 and 420 bytes in all, the header must say 116.
    auto body_length_ok = [](const std::string& out) {
        size_t l = out.find("Content-Length: ");
        size_t e = out.find("\r\n\r\n");
        return std::stoul(out.substr(l + 16)) == out.size() - e - 4;
    };
    for (int transport : {1, 2}) {
        std::string out = S(req.print(v4_peer, transport));
        EXPECT_EQ(out.find("a=crypto"), std::string::npos);
        EXPECT_NE(out.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
        EXPECT_NE(out.find("c=IN IP4 \r\n"), std::string::npos);
        // The length must be counted after the crypto line is left out, or the receiver would wait
        // for bytes that never come.
        EXPECT_TRUE(body_length_ok(out));
    }
    // Transport 3 is the one that fills in as "tls", and only there does the request keep its
    // crypto line.
    std::string tls = S(req.print(v4_peer, 3));
    EXPECT_NE(tls.find("a=crypto:1"), std::string::npos);
    EXPECT_TRUE(body_length_ok(tls));
    sip_packet resp(200, c_ok, req);
    resp.sdps = req.sdps;
    // Transport 1 removed the line from the request, but a response keeps it.
    EXPECT_NE(S(resp.print(v4_peer, 1)).find("a=crypto:1"), std::string::npos);
}

TEST_F(SipPrinter, Placeholders) {
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-trans}/{x-pre-trans}"), v4_peer, 3, str())), "tls/tls");
    // A transport number without a name gives empty text, and the placeholder itself still
    // disappears.
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-trans}"), v4_peer, 7, str())), "");
    EXPECT_EQ(S(fill_placeholders(str("IN {x-pre-ipv}"), v4_peer, 1, str())), "IN IP4");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adr}"), v4_peer, 1, str())), "127.0.0.1");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adrs}"), v4_peer, 1, str())), "127.0.0.1");
    // Words after the key, up to the closing brace, are ignored.
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-port extra words}"), v4_peer, 1, str())), "5060");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-http}"), v4_peer, 1, str())), "127.0.0.1");
    // An unknown key stops the filling, also of later placeholders.
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-ipv} {x-pre-what} {x-pre-ipv}"), v4_peer, 1, str())),
              "IP4 {x-pre-what} {x-pre-ipv}");
    // Keys are case-sensitive, and a placeholder without its closing brace is left as it stands.
    EXPECT_EQ(S(fill_placeholders(str("{X-PRE-IPV}"), v4_peer, 1, str())), "{X-PRE-IPV}");
    EXPECT_EQ(S(fill_placeholders(str("a {x-pre-ipv"), v4_peer, 1, str())), "a {x-pre-ipv");
    EXPECT_EQ(S(fill_placeholders(str("plain"), v4_peer, 1, str())), "plain");

    str v6_peer = parse_ip_address(str("::1"));
    // Runs only where the host yields a 16-byte local address for this peer. Only {x-pre-adr} adds
    // the brackets that a v6 address needs before a port.
    if (get_local_address(v6_peer).length() == 16) {
        EXPECT_EQ(S(fill_placeholders(str("{x-pre-adr}"), v6_peer, 1, str())), "[::1]");
        EXPECT_EQ(S(fill_placeholders(str("{x-pre-adrs}"), v6_peer, 1, str())), "::1");
        EXPECT_EQ(S(fill_placeholders(str("{x-pre-ipv}"), v6_peer, 1, str())), "IP6");
    }
}

TEST_F(SipPrinter, AddressRepresentation) {
    set_setting(s_ip_replacement_list, str(" bad 10.0.0.1/ x/y 127.0.0.1/pbx.example.com/ignored "), false);
    reset_ip_replacement_table();
    EXPECT_EQ(S(replace_ip_address(str("127.0.0.1"))), "pbx.example.com");
    EXPECT_EQ(S(replace_ip_address(str("10.0.0.1"))), "10.0.0.1");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adr}:{x-pre-port}"), v4_peer, 1, str())), "pbx.example.com:5060");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adrs}"), v4_peer, 1, str())), "pbx.example.com");
    // Read once: a later change waits for the next start.
    set_setting(s_ip_replacement_list, str(""), false);
    EXPECT_EQ(S(replace_ip_address(str("127.0.0.1"))), "pbx.example.com");

    // A representation that holds a placeholder is not expanded again.
    set_setting(s_ip_replacement_list, str("127.0.0.1/{x-pre-adr}"), false);
    // Without this reset the table would still answer pbx.example.com and the new entry would
    // never be tried.
    reset_ip_replacement_table();
    EXPECT_EQ(S(fill_placeholders(str("<{x-pre-adr}>"), v4_peer, 1, str())), "<{x-pre-adr}>");
}

TEST_F(SipPrinter, NothingAddsAHeaderLine) {
    sip_packet p = sample_request();
    p.first_token = str("INVITE\r\nX-Evil: 1\r\n");
    p.call_id = str("a\r\nVia: evil");
    p.cseq_method = str("INVITE\n");
    p.expires = str("1\r\n\r\nbody");
    p.add_header(str("X-Name\r\nX-Evil"), str("v"));
    p.add_header(str("X-Value"), str("v\r\nX-Evil: 2"));
    // The explicit length 3 keeps the byte after the NUL in the value.
    p.add_header(str("X-Nul"), str("a\0b", 3));
    p.from.set_display_name(str("Mallory\r\nX-Evil: 3"));
    p.to.uri().set_host(str("h\r\nX-Evil: 4"));
    p.content_type = str("text/plain\r\nX-Evil: 5");
    p.bodies.push_back(str("body\r\nstays"));
    std::string out = S(p.print(v4_peer, 1));
    size_t head_end = out.find("\r\n\r\n");
    // The extra 2 keeps the CR LF of the last header line, so that line end is checked as well.
    std::string head = out.substr(0, head_end + 2);
    // Only a line that starts with X-Evil fails; the same words may remain inside another line.
    EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos) << head;
    EXPECT_EQ(head.find('\0'), std::string::npos);
    for (size_t i = 0; i < head.size(); i++)
        if (head[i] == '\n') { EXPECT_EQ(head[i - 1], '\r'); }
    // Line breaks within the body must survive. Had the blank line in the Expires value been
    // printed, head_end would fall there and this comparison would fail.
    EXPECT_EQ(out.substr(head_end + 4), "body\r\nstays");

    sip_packet resp(500, str("Oops\r\nX-Evil: 6"), p);
    EXPECT_EQ(S(resp.print(v4_peer, 1)).find("\r\nX-Evil"), std::string::npos);
}
