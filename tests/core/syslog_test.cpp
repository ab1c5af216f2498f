#include "core/syslog.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include "net_test_util.h"

using net_test::log_watch;

namespace {

struct tm at(int mon, int mday, int hour, int min, int sec) {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 124;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

std::string host_name() {
    char buf[128];
    if (gethostname(buf, sizeof buf) != 0) return "unknown-pbx";
    buf[sizeof buf - 1] = 0;
    return buf;
}

// A real receiver on a loopback port; the client sends to it from a local
// port the test chooses (both are 514 in service, which needs privileges).
class Syslog : public ::testing::Test {
protected:
    void SetUp() override { start(false); }
    void start(bool v6) {
        close_receiver();
        receiver = net_test::bound_socket(SOCK_DGRAM, v6, receiver_port);
        ASSERT_GE(receiver, 0);
        source_port = net_test::free_port(SOCK_DGRAM, v6);
        client.set_ports(source_port, receiver_port);
    }
    void TearDown() override { close_receiver(); }
    void close_receiver() {
        if (receiver >= 0) close(receiver);
        receiver = -1;
    }
    std::string next_datagram(int wait_ms = 2000, int* from_port = nullptr) {
        return net_test::recv_datagram(receiver, wait_ms, from_port);
    }

    syslog_client client;
    int receiver = -1;
    int receiver_port = 0;
    int source_port = 0;
};

TEST(SyslogFormat, PriorityFromLevel) {
    const struct {
        int level;
        const char* text;
    } cases[] = {{0, "<128>"}, {3, "<131>"}, {4, "<132>"}, {5, "<133>"},
                 {6, "<133>"}, {7, "<134>"}, {8, "<135>"}, {9, "<135>"}};
    for (auto& c : cases) EXPECT_EQ(syslog_client::priority(16, c.level), str(c.text)) << c.level;
    EXPECT_EQ(syslog_client::priority(0, 0), str("<0>"));
    EXPECT_EQ(syslog_client::priority(1, 1), str("<009>"));
}

TEST(SyslogFormat, TimeStamp) {
    EXPECT_EQ(syslog_client::format_time(at(2, 2, 9, 5, 7)), str("Mar 02 09:05:07"));
    EXPECT_EQ(syslog_client::format_time(at(11, 31, 23, 59, 59)), str("Dec 31 23:59:59"));
    EXPECT_EQ(syslog_client::format_time(at(0, 1, 0, 0, 0)), str("Jan 01 00:00:00"));
    EXPECT_EQ(syslog_client::format_time(at(12, 1, 0, 0, 0)), str("Jan 01 00:00:00"));
}

TEST_F(Syslog, DatagramInRfc3164Form) {
    log_watch log;
    client.set_server(str("127.0.0.1"));
    EXPECT_TRUE(client.is_enabled());
    EXPECT_TRUE(log.has("syslog messages will be sent to 127.0.0.1"));

    client.send(5, str("SIP: something happened"), str::null, at(2, 2, 9, 5, 7));
    int from = 0;
    std::string d = next_datagram(2000, &from);
    // The context follows after a blank even when it is empty.
    EXPECT_EQ(d, "<133>Mar 02 09:05:07 " + host_name() + " SIP: something happened ");
    EXPECT_EQ(from, source_port);
    EXPECT_EQ(client.hostname().to_string(), host_name());
}

TEST_F(Syslog, MultiLineContextStays) {
    client.set_server(str("127.0.0.1"));
    client.send(7, str("SIP: received"), str("INVITE sip:a@b SIP/2.0\r\nVia: x\r\n"), at(0, 1, 0, 0, 0));
    EXPECT_EQ(next_datagram(), "<134>Jan 01 00:00:00 " + host_name() + " SIP: received INVITE sip:a@b SIP/2.0\r\nVia: x\r\n");
}

// Bytes from the network reach the syslog server escaped as in the log
// file: the text stays one line, the context keeps its CR LF line ends.
TEST_F(Syslog, ControlBytesAreEscaped) {
    client.set_server(str("127.0.0.1"));
    std::string text("SIP: Via: h\x1b[2J\0\r\nforged\x7f", 25);
    client.send(7, str::from(text), str("INVITE sip:a@b SIP/2.0\r\nVia: \x1b]0;x\x07\r\n"), at(0, 1, 0, 0, 0));
    EXPECT_EQ(next_datagram(), "<134>Jan 01 00:00:00 " + host_name() +
                                   " SIP: Via: h\\x1b[2J\\x00\\x0d\\x0aforged\\x7f"
                                   " INVITE sip:a@b SIP/2.0\r\nVia: \\x1b]0;x\\x07\r\n");
}

TEST_F(Syslog, LongRecordIsCutAt1024Bytes) {
    client.set_server(str("127.0.0.1"));
    str text('a', 2000);
    client.send(1, text, str::null, at(2, 2, 9, 5, 7));
    std::string d = next_datagram();
    EXPECT_EQ(d.size(), 1024u);
    EXPECT_EQ(d, client.build_line(1, text, str::null, at(2, 2, 9, 5, 7)).left(1024).to_string());
}

TEST_F(Syslog, PortInTheSettingIsIgnored) {
    client.set_server(str("127.0.0.1:9999"));
    client.send(5, str("to the fixed port"), str::null, at(2, 2, 9, 5, 7));
    EXPECT_NE(next_datagram().find("to the fixed port"), std::string::npos);
}

TEST_F(Syslog, IPv6ServerWithBracketsAndPort) {
    SKIP_WITHOUT_IPV6();
    start(true);
    client.set_server(str("[::1]:9999"));
    client.send(5, str("over six"), str::null, at(2, 2, 9, 5, 7));
    int from = 0;
    EXPECT_NE(next_datagram(2000, &from).find("over six"), std::string::npos);
    EXPECT_EQ(from, source_port);
}

TEST_F(Syslog, ClearingTheSettingStopsDatagrams) {
    client.set_server(str("127.0.0.1"));
    client.send(5, str("one"), str::null, at(2, 2, 9, 5, 7));
    EXPECT_FALSE(next_datagram().empty());

    log_watch log;
    client.set_server(str());
    EXPECT_FALSE(client.is_enabled());
    EXPECT_TRUE(log.has("syslog is disabled on the PBX"));
    client.send(5, str("two"), str::null, at(2, 2, 9, 5, 7));
    EXPECT_EQ(next_datagram(200), "");

    // Enabled again on the same source port: the old socket was let go.
    client.set_server(str("127.0.0.1"));
    client.send(5, str("three"), str::null, at(2, 2, 9, 5, 7));
    int from = 0;
    EXPECT_NE(next_datagram(2000, &from).find("three"), std::string::npos);
    EXPECT_EQ(from, source_port);
}

TEST_F(Syslog, DisabledClientSendsNothing) {
    client.send(0, str("never"), str::null, at(2, 2, 9, 5, 7));
    EXPECT_EQ(next_datagram(200), "");
}

TEST_F(Syslog, SourcePortInUseStillLeavesTheClientEnabled) {
    log_watch log;
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, (sockaddr*)&sa, sizeof sa), 0);
    int taken = net_test::local_port_of(holder);
    client.set_ports(taken, receiver_port);
    client.set_server(str("127.0.0.1"));
    EXPECT_TRUE(log.has(str::format("UDP: bind() to port %d failed", taken)));
    EXPECT_TRUE(client.is_enabled());
    client.send(5, str("lost"), str::null, at(2, 2, 9, 5, 7));   // fails silently
    EXPECT_EQ(next_datagram(200), "");
    close(holder);
}

TEST_F(Syslog, LogRecordsReachTheServer) {
    log_watch log;
    log_flush();   // records of earlier tests go out while syslog is off
    sl_client.set_ports(source_port, receiver_port);
    set_syslog_server(str("127.0.0.1"));
    write_log(LOG_GENERAL, 2, str("Test: copied to syslog"), str::null);
    log_flush();
    std::string d;
    for (int i = 0; i < 200 && d.find("Test: copied to syslog") == std::string::npos; i++) d = next_datagram();
    EXPECT_NE(d.find("Test: copied to syslog "), std::string::npos) << d;
    EXPECT_EQ(d.substr(0, 5), "<130>");
    set_syslog_server(str());
    sl_client.set_ports(514, 514);
}

TEST(SyslogHost, SystemLogCallsAreHarmless) {
    open_syslog();
    syslog_message(str("Test: %s %n are not formats"));
    closelog();
    SUCCEED();
}

}  // namespace
