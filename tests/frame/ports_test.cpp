/*
 * Opens listening sockets from the port settings and checks the results: the web and LDAP
 * listeners, the TFTP and SNMP ports, the port answers derived from them and the log lines. A test
 * writes the settings, calls an opening function, then looks at the global lists it filled. The
 * fixture sets the global flags before each test and puts default ports back afterwards. Port
 * numbers mostly come from free_port, so a run does not depend on fixed ports being available.
 */
#include "sipserver/ports.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/settings.h"
#include "core/ip.h"
#include "core/log.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

// A TCP port nobody listens on right now.
int free_port() {
    // Port 0, from the zeroed address, lets the kernel pick a free port; getsockname then reads
    // back which one it chose.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Compares the whole text, so a caller must give the complete line, with prefixes such as "FATAL:
// ". The lock is held for the walk over log_entries.
bool logged(const std::string& text) {
    mutex_holder h(log_mutex);
    for (const log_record& r : log_entries)
        if (r.text.to_string() == text) return true;
    return false;
}

class ListeningPorts : public ::testing::Test {
protected:
    void SetUp() override {
        // Only log_up is saved; the other flags get fixed values here and in TearDown. Clearing
        // the log keeps lines of an earlier test from satisfying logged().
        saved_up = log_up;
        log_up = true;
        set_log_level(9);
        set_log_length(10000);
        clear_log();
        system_ipv4 = true;
        system_ipv6 = false;
        check_ports = false;
        main_loop_running = false;
        reset_listening_ports();
    }
    void TearDown() override {
        reset_listening_ports();
        set_setting(s_ip_http_port, str("80"), false);
        set_setting(s_ip_https_port, str("443"), false);
        set_setting(s_ip_ldap_port, str("389"), false);
        system_ipv6 = true;
        check_ports = true;
        log_up = saved_up;
    }
    // An empty string means that the service gets no listener.
    void set_web(const std::string& http, const std::string& https, const std::string& ldap) {
        set_setting(s_ip_http_port, str::from(http), false);
        set_setting(s_ip_https_port, str::from(https), false);
        set_setting(s_ip_ldap_port, str::from(ldap), false);
    }
    bool saved_up = false;
};

const str loopback4((byte)127, (byte)0, (byte)0, (byte)1);

}  // namespace

TEST_F(ListeningPorts, BindAddresses) {
    std::vector<str> out;
    system_ipv6 = true;
    // A bare port gives one entry for each address family in use, an entry with an address gives
    // exactly one. So three items become four: 80 counts twice, and the double space adds nothing.
    make_bind_addresses(str("80 192.168.1.10:8080  [fe80::1]:81"), out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(S(out[0]), "0.0.0.0/80");
    EXPECT_EQ(S(out[1]), "[::]/80");
    EXPECT_EQ(S(out[2]), "192.168.1.10/8080");
    EXPECT_EQ(S(out[3]), "fe80::1/81");
    out.clear();
    system_ipv6 = false;
    make_bind_addresses(str("80"), out);
    ASSERT_EQ(out.size(), 1u);
    out.clear();
    make_bind_addresses(str(""), out);
    EXPECT_TRUE(out.empty());
}

TEST_F(ListeningPorts, WebListenersAndQueries) {
    int http = free_port(), http2 = free_port(), ldap = free_port();
    // IPv6 is off, so the bare HTTP port opens one listener. With the loopback one and LDAP that
    // makes three, LDAP last.
    set_web(std::to_string(http) + " 127.0.0.1:" + std::to_string(http2), "", std::to_string(ldap));
    open_web_ports();
    ASSERT_EQ(web_listeners.size(), 3u);
    EXPECT_EQ(web_listeners[2].kind, 3);
    // The last HTTP listener names the port of web addresses.
    EXPECT_EQ(S(get_web_address(loopback4, false)), "127.0.0.1:" + std::to_string(http2));
    // No HTTPS listener is open, so the address comes back without a port.
    EXPECT_EQ(S(get_web_address(loopback4, true)), "127.0.0.1");
    // Here the first HTTP listener answers, while get_web_address above takes the last.
    EXPECT_EQ(S(get_http_port_for_address(false, loopback4)), std::to_string(http));
    EXPECT_EQ(S(get_http_port_for_address(true, loopback4)), "");
    EXPECT_EQ(S(get_http_port_for_address(false, str((char)0, 16))), "");
    EXPECT_EQ(S(get_ldap_port_for_address(loopback4)), std::to_string(ldap));

    // Unchanged settings open nothing again; a new LDAP port reopens all.
    open_web_ports();
    EXPECT_EQ(web_listeners.size(), 3u);
    int ldap2 = free_port();
    set_setting(s_ip_ldap_port, str::from(std::to_string(ldap2)), false);
    open_web_ports();
    ASSERT_EQ(web_listeners.size(), 3u);
    EXPECT_EQ(S(get_ldap_port_for_address(loopback4)), std::to_string(ldap2));
}

TEST_F(ListeningPorts, EmptySettingsOpenNothing) {
    set_web("", "", "");
    open_web_ports();
    EXPECT_TRUE(web_listeners.empty());
    // Empty is a valid choice, not a failed read, so there is no fallback to the default port.
    EXPECT_FALSE(logged("Could not get http port, resetting to use default setting"));
}

TEST_F(ListeningPorts, InvalidPortFallsBack) {
    int ldap = free_port();
    set_web("", "99999", std::to_string(ldap));
    open_web_ports();
    // 99999 is above 65535, the highest TCP port.
    EXPECT_TRUE(logged("HTTP: Port number 99999 is invalid, taking 443 instead"));
    // No HTTPS listener is demanded, since 443 may be in use or need root; if one did open, it
    // must be on 443.
    for (const web_listener& l : web_listeners) {
        EXPECT_NE(l.socket.get_port(), 99999);
        if (l.https) { EXPECT_EQ(l.socket.get_port(), 443); }
    }
}

// The reason names the service of the port that could not be opened: the
// one to move, for a start without root.
TEST_F(ListeningPorts, BusyPortEndsStartUp) {
    const struct {
        int which;             // 0 http, 1 https, 2 ldap
        const char* service;
    } cases[] = {{0, "HTTP"}, {1, "HTTPS"}, {2, "LDAP"}};
    for (const auto& c : cases) {
        int busy = free_port();
        // Holds the port until the end of the pass, so the open below must fail.
        TCP_listener holder;
        ASSERT_TRUE(TCP::listen(holder, busy, str()));
        // mkdtemp writes the name into this array, so each pass needs a fresh one. The error file
        // is written to the working directory, hence the move there.
        char dir[] = "/tmp/ports_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        char* cwd = getcwd(nullptr, 0);
        std::string old_dir = cwd ? cwd : "/";
        free(cwd);
        ASSERT_EQ(chdir(dir), 0);
        std::string ports[3] = {"", "", ""};
        ports[c.which] = std::to_string(busy);
        set_web(ports[0], ports[1], ports[2]);
        check_ports = true;
        main_loop_running = false;
        // The exit happens in a child process; the test goes on and reads the file the child left
        // behind.
        EXPECT_EXIT(open_web_ports(), ::testing::ExitedWithCode(1), "") << c.service;
        std::ifstream in("pbx_startup_err.txt");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "FATAL: Could not open TCP port " + std::to_string(busy) + " for " + c.service);
        // rmdir removes only an empty directory, so the file goes first.
        unlink("pbx_startup_err.txt");
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        rmdir(dir);
    }
}

TEST_F(ListeningPorts, BusyPortKeepsRunningLoop) {
    int busy = free_port(), ldap = free_port();
    TCP_listener holder;
    ASSERT_TRUE(TCP::listen(holder, busy, str()));
    set_web(std::to_string(busy), "", std::to_string(ldap));
    check_ports = true;
    main_loop_running = true;   // a restart while the exchange serves calls
    open_web_ports();
    EXPECT_TRUE(logged("FATAL: Could not open TCP port " + std::to_string(busy) + " for HTTP"));
    // The failed HTTP port is logged and passed over, and LDAP still opens.
    ASSERT_EQ(web_listeners.size(), 1u);
    EXPECT_EQ(web_listeners[0].kind, 3);
}

TEST_F(ListeningPorts, UdpPorts) {
    int port = free_port();
    set_setting(s_ip_tftp_port, str::from(std::to_string(port)), false);
    set_setting(s_ip_snmp_port, str(""), false);
    open_tftp_ports();
    open_snmp_ports();
    ASSERT_EQ(tftp_read_ports.size(), 1u);
    EXPECT_TRUE(tftp_read_ports[0].is_open());
    EXPECT_TRUE(snmp_ports.empty());
    // TearDown does not reset these two settings, so the test does.
    set_setting(s_ip_tftp_port, str("69"), false);
    set_setting(s_ip_snmp_port, str("161"), false);
}
