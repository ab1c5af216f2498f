#include "sipserver/sip_receive.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "config/process_options.h"
#include "sipserver/access_list.h"
#include "sipserver/sip_ports.h"
#include "sipserver_test_util.h"

using namespace sipserver_test;

namespace {

std::string request(const std::string& method, bool with_via = true, const std::string& extra = "") {
    std::string r = method + " sip:pbx@127.0.0.1 SIP/2.0\r\n";
    if (with_via) r += "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-" + method + ";rport\r\n";
    r += "From: <sip:phone@127.0.0.1>;tag=abc\r\n"
         "To: <sip:pbx@127.0.0.1>\r\n"
         "Call-ID: " + method + "-call@10.0.0.5\r\n"
         "CSeq: 7 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    return r;
}

std::string stun_request(unsigned length_field = 0, const std::string& extra = "") {
    std::string h("\x00\x01", 2);
    h += (char)(length_field >> 8);
    h += (char)(length_field & 0xff);
    return h + "ABCDEFGHIJKLMNOP" + extra;
}

class SipReceive : public ::testing::Test {
protected:
    void SetUp() override {
        saved_check = check_ports;
        check_ports = false;
        clear_bw_lists();
        take_ctrl_events();
        reset_sip_ports();
        settings.set(s_ip_sip_udp_port, ("127.0.0.1:" + std::to_string(free_udp_port())).c_str());
        settings.set(s_ip_sip_tcp_port, "");
        settings.set(s_ip_sip_tls_port, "");
        open_sip_ports();
        ASSERT_EQ(sip_udp_ports.size(), 1u);
        port_name = sip_udp_ports.begin()->first;
    }
    void TearDown() override {
        reset_sip_ports();
        clear_bw_lists();
        take_ctrl_events();
        check_ports = saved_check;
    }
    void deliver(udp_peer& from, const std::string& datagram) {
        receive_sip_datagram(port_name, B(datagram), from.address());
    }

    settings_guard settings;
    str port_name;
    bool saved_check = true;
};

}  // namespace

TEST_F(SipReceive, PingWithViaIsAnsweredKeepAlive) {
    udp_peer phone;
    unsigned before = sip_receive;
    deliver(phone, request("PING"));
    std::string answer = phone.receive(2000);
    EXPECT_EQ(answer.rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Call-ID: PING-call@10.0.0.5"), std::string::npos) << answer;
    EXPECT_NE(answer.find("CSeq: 7 PING"), std::string::npos) << answer;
    EXPECT_NE(answer.find("branch=z9hG4bK-PING"), std::string::npos) << answer;
    EXPECT_EQ(sip_receive, before + 1);
}

TEST_F(SipReceive, PingWithoutViaGetsNoKeepAlive) {
    udp_peer phone;
    deliver(phone, request("PING", false));
    EXPECT_EQ(phone.receive_containing("Keep Alive", 200), "");
}

TEST_F(SipReceive, NotifyKeepAliveIsAnsweredOnlyOverUdp) {
    settings.set(s_log_sip_subnot, "true");
    log_capture log;
    udp_peer phone;
    deliver(phone, request("NOTIFY", true, "Event: Keep-ALIVE\r\n"));
    EXPECT_EQ(phone.receive(2000).rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u);
    // The compact header name works as well.
    deliver(phone, request("NOTIFY", true, "o: keep-alive\r\n"));
    EXPECT_EQ(phone.receive(2000).rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u);
    EXPECT_FALSE(log.contains("SIP Rx udp:"));

    // Over TCP the same NOTIFY goes on to the trace and the dispatcher.
    receive_sip_packet(port_name, B(request("NOTIFY", true, "Event: keep-alive\r\n")), phone.address(), str("tcp"));
    EXPECT_EQ(phone.receive_containing("Keep Alive", 200), "");
    EXPECT_TRUE(log.contains("SIP Rx tcp:127.0.0.1:" + std::to_string(phone.port()) + ":"));
}

TEST_F(SipReceive, OnlyServiceOptionsAndPingAreNotCountedAsAttempts) {
    udp_peer phone;
    struct {
        const char* method;
        int counted;
    } cases[] = {{"SERVICE", 0}, {"OPTIONS", 0}, {"PING", 0}, {"INVITE", 1}, {"NOTIFY", 1}, {"REGISTER", 1},
                 {"ping", 1}};
    for (auto& c : cases) {
        clear_bw_lists();
        deliver(phone, request(c.method));
        EXPECT_EQ(authentication_list_size(), c.counted) << c.method;
        while (!phone.receive(50).empty()) {
        }
    }
    // Responses are never counted.
    clear_bw_lists();
    deliver(phone, "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-x\r\nCall-ID: r@x\r\n"
                   "CSeq: 1 INVITE\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>;tag=2\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(authentication_list_size(), 0);
}

TEST_F(SipReceive, RefusedSourcesAreIgnoredBeforeParsing) {
    log_capture log;
    udp_peer stranger(false, "127.0.0.2");
    add_to_bw_list(parse_ip_address(str("127.0.0.2")), 32, bw_black);
    unsigned before = sip_receive;
    deliver(stranger, request("PING"));
    EXPECT_EQ(stranger.receive(200), "");
    EXPECT_EQ(sip_receive, before);
    EXPECT_EQ(log.count("Traffic from 127.0.0.2 ignored"), 1);
}

TEST_F(SipReceive, FifthRegisterFromOneSourceBlocksIt) {
    udp_peer stranger(false, "127.0.0.2");
    for (int i = 0; i < 4; i++) deliver(stranger, request("REGISTER"));
    deliver(stranger, request("PING"));
    EXPECT_NE(stranger.receive_containing("Keep Alive", 2000), "") << "four attempts must not block";
    deliver(stranger, request("REGISTER"));
    deliver(stranger, request("PING"));
    EXPECT_EQ(stranger.receive_containing("Keep Alive", 300), "");
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<Adr>127.0.0.2</Adr><State>true</State><Reason>sip</Reason>"), std::string::npos);

    // A white-listed source is never blocked.
    add_to_bw_list(parse_ip_address(str("127.0.0.1")), 32, bw_white);
    udp_peer trusted;
    for (int i = 0; i < 10; i++) deliver(trusted, request("REGISTER"));
    deliver(trusted, request("PING"));
    EXPECT_NE(trusted.receive_containing("Keep Alive", 2000), "");
}

TEST_F(SipReceive, DatagramFraming) {
    log_capture log;
    udp_peer phone;
    // CR LF keep-alives: no answer, no log line.
    deliver(phone, "\r\n\r\n");
    deliver(phone, "\r\n");
    EXPECT_EQ(phone.receive(100), "");
    EXPECT_FALSE(log.contains("Illegal pdu"));

    // Two messages in one datagram: only the first counts.
    deliver(phone, request("PING") + request("PING"));
    EXPECT_NE(phone.receive_containing("Keep Alive", 2000), "");
    EXPECT_EQ(phone.receive_containing("Keep Alive", 200), "");

    // Without Content-Length the header alone is the message.
    std::string no_length = request("PING");
    no_length.replace(no_length.find("Content-Length: 0\r\n"), 19, "");
    deliver(phone, no_length + "trailing bytes");
    EXPECT_NE(phone.receive(2000), "");

    // A body shorter than its Content-Length, and a negative length.
    std::string short_body = request("MESSAGE");
    short_body.replace(short_body.find("Content-Length: 0"), 17, "Content-Length: 50");
    deliver(phone, short_body + "only a few");
    EXPECT_EQ(phone.receive(200), "");
    std::string expected = "Illegal pdu(127.0.0.1:" + std::to_string(phone.port()) + "=" +
                           std::to_string(short_body.size() + 10) + "): " +
                           S(hex_encode(B((short_body + "only a few").substr(0, 100)), false));
    EXPECT_EQ(log.count(expected), 1);
    std::string negative = request("PING");
    negative.replace(negative.find("Content-Length: 0"), 17, "Content-Length: -5");
    deliver(phone, negative);
    EXPECT_EQ(phone.receive(200), "");
    EXPECT_TRUE(log.contains("Illegal pdu(127.0.0.1:"));
}

TEST_F(SipReceive, OversizedAndBinaryDatagramsAreDroppedSafely) {
    log_capture log;
    udp_peer phone;
    std::string big(65000, 'A');
    deliver(phone, big);
    // Only the first 100 bytes are written to the log.
    std::string expected = "Illegal pdu(127.0.0.1:" + std::to_string(phone.port()) +
                           "=65000): " + S(hex_encode(B(std::string(100, 'A')), false));
    EXPECT_EQ(log.count(expected), 1);
    for (int b : {0x00, 0x01}) {
        std::string binary(40, (char)b);
        deliver(phone, binary);   // STUN-looking garbage
    }
    deliver(phone, std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x00", 9));
    deliver(phone, "");           // an empty datagram: ignored
    EXPECT_EQ(phone.receive(100), "");
}

TEST_F(SipReceive, StunBindingRequestIsAnsweredWithTheSourceAddress) {
    udp_peer phone;
    deliver(phone, stun_request());
    std::string answer = phone.receive(2000);
    ASSERT_EQ(answer.size(), 32u);
    EXPECT_EQ(answer.substr(0, 4), std::string("\x01\x01\x00\x0c", 4));
    EXPECT_EQ(answer.substr(4, 16), "ABCDEFGHIJKLMNOP");
    std::string mapped("\x00\x01\x00\x08\x00\x01", 6);
    mapped += (char)(phone.port() >> 8);
    mapped += (char)(phone.port() & 0xff);
    mapped += std::string("\x7f\x00\x00\x01", 4);
    EXPECT_EQ(answer.substr(20), mapped);
}

TEST_F(SipReceive, StunIsNotAnsweredForRefusedSourcesOrMalformedRequests) {
    udp_peer phone;
    deliver(phone, stun_request(40));                                          // length beyond the datagram
    deliver(phone, stun_request(0).substr(0, 12));                             // cut header
    deliver(phone, std::string("\x01\x01\x00\x00", 4) + "ABCDEFGHIJKLMNOP");  // a response
    EXPECT_EQ(phone.receive(200), "");
    udp_peer stranger(false, "127.0.0.2");
    add_to_bw_list(parse_ip_address(str("127.0.0.2")), 32, bw_black);
    deliver(stranger, stun_request());
    EXPECT_EQ(stranger.receive(200), "");
}

TEST_F(SipReceive, Ipv6SourcesGetAnswersToo) {
    if (!ipv6_available()) GTEST_SKIP() << "::1 cannot be bound";
    reset_sip_ports();
    set_setting_raw(s_ip_sip_udp_port, str::format("[::1]:%d", free_udp_port()));
    open_sip_ports();
    ASSERT_EQ(sip_udp_ports.size(), 1u);
    port_name = sip_udp_ports.begin()->first;
    udp_peer phone(true);
    deliver(phone, request("PING"));
    EXPECT_EQ(phone.receive(2000).rfind("SIP/2.0 200 Keep Alive", 0), 0u);
    deliver(phone, stun_request());
    std::string answer = phone.receive(2000);
    ASSERT_EQ(answer.size(), 44u);
    EXPECT_EQ(answer[25], 2);   // family of MAPPED-ADDRESS
}
