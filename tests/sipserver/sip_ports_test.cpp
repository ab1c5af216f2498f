/*
 * Checks how the SIP sockets are opened from the port settings, named, chosen for an address
 * family and used for sending. Most tests write the settings with set_ports, call open_sip_ports
 * and then look at the shared maps sip_udp_ports and sip_tcp_ports. The sockets are real ones,
 * mostly on loopback ports found free beforehand. Because the maps, settings and flags belong to
 * the whole process, the fixture resets them around each test. The check_ports flag decides
 * whether a port that cannot be opened is only logged or ends the process.
 */
#include "sipserver/sip_ports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/file.h"
#include "config/process_options.h"
#include "sip/tunnel_packet.h"
#include "sipserver/local_sip_address.h"
#include "sipserver/sip_connection.h"
#include "sipserver_test_util.h"

using namespace sipserver_test;

namespace {

// Gives the text after the first colon, so "udp:7" becomes "7". Without a colon find returns -1
// and the whole name comes back.
std::string number_of(const str& name) { return S(name.substr(name.find(":") + 1)); }

class SipPorts : public ::testing::Test {
protected:
    void SetUp() override {
        saved_check = check_ports;
        // With the flag on, a port already in use would end the whole test run instead of being
        // logged.
        check_ports = false;
        reset_sip_ports();
        sip_connections.clear();
        settings.set(s_ip_sip_udp_port, "");
        settings.set(s_ip_sip_tcp_port, "");
        settings.set(s_ip_sip_tls_port, "");
    }
    void TearDown() override {
        reset_sip_ports();
        sip_connections.clear();
        check_ports = saved_check;
    }
    // An argument left out writes an empty setting, so a test that names only UDP asks for no TCP
    // or TLS port. SetUp has already put the three settings through the guard, so they are written
    // directly here.
    void set_ports(const std::string& udp, const std::string& tcp = "", const std::string& tls = "") {
        set_setting_raw(s_ip_sip_udp_port, B(udp));
        set_setting_raw(s_ip_sip_tcp_port, B(tcp));
        set_setting_raw(s_ip_sip_tls_port, B(tls));
    }
    static std::string loop(int port) { return "127.0.0.1:" + std::to_string(port); }

    settings_guard settings;
    bool saved_check = true;
};

}  // namespace

TEST_F(SipPorts, BarePortOpensOneSocketPerFamilyWithConsecutiveNames) {
    bool v6 = ipv6_available();
    bool saved6 = system_ipv6;
    // IPv6 is switched to what the machine really offers for the opening only. The old value
    // returns before the first ASSERT, which could leave the test early.
    system_ipv6 = v6;
    set_ports(std::to_string(free_udp_port()));
    open_sip_ports();
    system_ipv6 = saved6;
    ASSERT_EQ(sip_udp_ports.size(), v6 ? 2u : 1u);
    // The IPv4 socket is expected first, with a 4-byte address, then the IPv6 one with 16 bytes.
    // Their names carry neighbouring numbers, such as udp:1 and udp:2.
    auto first = sip_udp_ports.begin();
    EXPECT_EQ(first->second.get_local_address().length(), 4);
    if (v6) {
        auto second = std::next(first);
        EXPECT_EQ(second->second.get_local_address().length(), 16);
        EXPECT_EQ(std::stoi(number_of(second->first)), std::stoi(number_of(first->first)) + 1);
    }
    EXPECT_EQ(S(first->first).rfind("udp:", 0), 0u);
}

TEST_F(SipPorts, UnchangedSettingsReopenNothingAndNamesAreNeverReused) {
    int port = free_udp_port();
    set_ports(loop(port));
    open_sip_ports();
    ASSERT_EQ(sip_udp_ports.size(), 1u);
    str name = sip_udp_ports.begin()->first;
    // The descriptor alone would prove little, since the system may hand a closed number out
    // again; an unchanged name and descriptor together show that the socket was kept.
    int fd = sip_udp_ports.begin()->second.get_socket();
    open_sip_ports();
    ASSERT_EQ(sip_udp_ports.size(), 1u);
    EXPECT_EQ(sip_udp_ports.begin()->first, name);
    EXPECT_EQ(sip_udp_ports.begin()->second.get_socket(), fd);

    // A changed setting re-opens, under a new name, also on the same port.
    set_ports(loop(port) + " ");
    // The added blank changes the text of the setting but neither address nor port, and that is
    // enough to open the socket anew.
    open_sip_ports();
    ASSERT_EQ(sip_udp_ports.size(), 1u);
    EXPECT_NE(sip_udp_ports.begin()->first, name);
    EXPECT_EQ(sip_udp_ports.begin()->second.get_local_port(), port);
}

TEST_F(SipPorts, InvalidPortNumbersAreReplacedByTheDefaults) {
    log_capture log;
    // Neither 0 nor 70000, which is above 65535, can be listened on. UDP falls back to 5060 and
    // TLS to 5061.
    set_ports("127.0.0.1:0", "", "127.0.0.1:70000");
    open_sip_ports();
    EXPECT_EQ(log.count("SIP: UDP port number 0 is invalid, taking 5060 instead"), 1);
    EXPECT_EQ(log.count("SIP: Port number 70000 is invalid, taking 5061 instead"), 1);
    // The default ports may be taken on this machine; when they were free
    // the sockets are there.
    for (auto& p : sip_udp_ports) EXPECT_EQ(p.second.get_local_port(), 5060);
    // TLS listeners share this map with plain TCP and differ by their tls flag. If the port was
    // taken the map is empty and the loop checks nothing.
    for (auto& p : sip_tcp_ports) {
        EXPECT_TRUE(p.second.tls);
        EXPECT_EQ(p.second.socket.get_port(), 5061);
    }
}

TEST_F(SipPorts, APortThatCannotBeOpenedIsLeftOutWithoutCheckPorts) {
    log_capture log;
    // This peer keeps its port bound until the test ends, which makes the opening below fail.
    udp_peer busy;
    set_ports(loop(busy.port()));
    open_sip_ports();
    EXPECT_TRUE(sip_udp_ports.empty());
    EXPECT_EQ(log.count("FATAL: Could not open UDP port 127.0.0.1:" + std::to_string(busy.port()) + " for SIP"), 1);
}

TEST_F(SipPorts, APortThatCannotBeOpenedEndsTheProcessWithCheckPorts) {
    // "fast": the child is a fork of this process and writes into the
    // directory made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/sipports.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    char old_dir[4096];
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    // The error file is read back by a relative name, so parent and child must share this working
    // directory; the forked child inherits it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    udp_peer busy;
    set_ports(loop(busy.port()));
    // The block runs in the child, so neither the changed flag nor the exit reaches this process.
    EXPECT_EXIT(
        {
            check_ports = true;
            open_sip_ports();
        },
        ::testing::ExitedWithCode(1), "");
    str content = read_file(str("pbx_startup_err.txt"), true);
    EXPECT_EQ(S(content), "FATAL: Could not open UDP port 127.0.0.1:" + std::to_string(busy.port()) + " for SIP");
    // The process must leave the directory before it is removed, or later relative paths would
    // have nowhere to resolve.
    ASSERT_EQ(chdir(old_dir), 0);
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

TEST_F(SipPorts, ChoosesAndAnnouncesTheSocketOfTheFamily) {
    int udp = free_udp_port();
    // Numbers free for UDP are almost always free for TCP as well; a taken
    // one only leaves its listening socket out (check_ports is off).
    int tcp = free_udp_port();
    int tls = free_udp_port();
    set_ports(loop(udp), loop(tcp), loop(tls));
    open_sip_ports();
    ASSERT_EQ(sip_udp_ports.size(), 1u);
    str name = sip_udp_ports.begin()->first;
    str v4 = c_127_0_0_1;
    EXPECT_EQ(choose_udp_port(v4), name);
    // Only an IPv4 socket is open, so an IPv6 destination gets an empty name rather than a socket
    // of the wrong family.
    EXPECT_EQ(S(choose_udp_port(v6_loopback())), "");

    ip_address a = get_local_sip_address(name, 1, v4);
    EXPECT_EQ(S(ip_to_text(a.address, false)), "127.0.0.1");
    EXPECT_EQ(a.port, udp);
    // Without a socket name: the first UDP port of the family, and the
    // listening socket whose TLS flag fits the transport.
    EXPECT_EQ(get_local_sip_address(str(), 1, v4).port, udp);
    // Two entries mean that both the TCP and the TLS port could be opened. Transport 3 must then
    // find the TLS listener and transport 2 the plain one.
    if (sip_tcp_ports.size() == 2) {
        ip_address t = get_local_sip_address(str(), 3, v4);
        EXPECT_EQ(t.port, tls);
        EXPECT_EQ(S(ip_to_text(t.address, false)), "127.0.0.1");
        EXPECT_EQ(get_local_sip_address(str(), 2, v4).port, tcp);
    }
}

TEST_F(SipPorts, SocketUrisCarryThePlaceholders) {
    log_capture log;
    set_ports(loop(free_udp_port()));
    open_sip_ports();
    str name = sip_udp_ports.begin()->first;
    EXPECT_EQ(S(make_socket_uri(name).print()), "sip:{x-pre-adr}:{x-pre-port}");
    // The "t:" name gets its URI although no such connection is in the map; the unknown "udp:"
    // name below yields an empty host and a log line.
    EXPECT_EQ(S(make_socket_uri(str("t:192.0.2.1:5060")).print()), "sip:{x-pre-adr}:{x-pre-port}");
    sip_connection c;
    c.tls = true;
    sip_connections[str("192.0.2.1:5061")] = c;
    EXPECT_EQ(S(make_socket_uri(str("192.0.2.1:5061")).print()), "sip:{x-pre-adr}:{x-pre-port};transport=tls");
    sip_uri none = make_socket_uri(str("udp:999999"));
    EXPECT_TRUE(none.get_host().empty());
    EXPECT_EQ(log.count("Socket udp:999999 not found"), 1);
}

TEST_F(SipPorts, SendOnAUdpPortNeedsADestinationPort) {
    set_ports(loop(free_udp_port()));
    open_sip_ports();
    str name = sip_udp_ports.begin()->first;
    udp_peer peer;
    // The counter runs on across tests, so only its difference is checked: port 0 adds nothing,
    // the real destination adds one.
    unsigned before = sip_transmit;
    send_on_socket(name, ip_address(c_127_0_0_1, 0), str("nothing"), 1);
    EXPECT_EQ(sip_transmit, before);
    send_on_socket(name, peer.address(), str("hello"), 1);
    EXPECT_EQ(sip_transmit, before + 1);
    EXPECT_EQ(peer.receive(2000), "hello");
}

TEST_F(SipPorts, TunnelSocketsSendTunnelPacketsOverTheirConnection) {
    log_capture log;
    TCP_listener listener;
    ASSERT_TRUE(TCP::listen(listener, free_udp_port(), c_127_0_0_1));
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)listener.get_port());
    ASSERT_EQ(connect(client, (sockaddr*)&sa, sizeof sa), 0);
    // The kernel completes the connect before anyone accepts. Waiting for the listener to become
    // readable keeps accept from running with no connection queued.
    pollfd p{listener.get_socket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    sip_connection c;
    c.socket = TCP::accept(listener);
    ASSERT_GE(c.socket.get_socket(), 0);
    // The key is the client's address as seen from the accepted socket. The "t:" name below must
    // carry exactly this text to find the connection.
    str key = address_to_text(c.socket.get_peer_address());
    c.key = key;
    sip_connections[key] = c;

    unsigned before = sip_transmit;
    // This address is not where the bytes go. It travels inside the tunnel packet with transport
    // 3, while the packet itself uses the loopback TCP connection.
    ip_address client_of_peer(parse_ip_address(str("192.0.2.7")), 5062);
    send_on_socket(str("t:") + key, client_of_peer, str("SIP/2.0 200 OK\r\n\r\n"), 3);
    EXPECT_EQ(sip_transmit, before + 1);
    char buf[4096];
    pollfd r{client, POLLIN, 0};
    ASSERT_EQ(poll(&r, 1, 2000), 1);
    ssize_t n = recv(client, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    tunnel_packet packet(str(buf, (int)n));
    EXPECT_EQ(S(packet.payload), "SIP/2.0 200 OK\r\n\r\n");
    EXPECT_EQ(packet.address, client_of_peer);
    EXPECT_EQ(packet.transport, 3);

    // No connection is stored under this key, so the send is logged and the counter stays at the
    // one packet sent before.
    send_on_socket(str("t:192.0.2.99:1"), client_of_peer, str("x"), 1);
    EXPECT_EQ(log.count("Could not send on socket t:192.0.2.99:1"), 1);
    EXPECT_EQ(sip_transmit, before + 1);
    close(client);
}
