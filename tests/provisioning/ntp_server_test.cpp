// The time server's answers: the bytes of the reply, which requests get
// none, and the way back to the client over either family.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "config/settings.h"
#include "core/ip.h"
#include "core/udp.h"
#include "provisioning/ntp_server.h"

namespace {

std::string hex(const str& s) {
    std::string out;
    char b[3];
    for (int i = 0; i < s.length(); i++) {
        snprintf(b, sizeof b, "%02X", s.at(i));
        out += b;
    }
    return out;
}

str request(unsigned char first, int length) {
    str r((char)0, length);
    if (length > 0) r.set_at(0, first);
    // The client's transmit time, which comes back as the originate time.
    for (int i = 40; i < 48 && i < length; i++) r.set_at(i, (unsigned char)(0xA0 + i));
    return r;
}

TEST(ntp_server, reply_bytes) {
    const str v4 = parse_ip_address(str("10.1.2.3"));
    // 1970-01-01 00:00:00.500 UTC.
    for (unsigned char first : {0x1B, 0x23, 0xE3}) {
        str reply = ntp_reply(request(first, 48), 500, v4);
        ASSERT_EQ(reply.length(), 48) << (int)first;
        std::string h = hex(reply);
        EXPECT_EQ(h.substr(0, 8), "1C0200EE");
        EXPECT_EQ(h.substr(8, 16), "0000000000000000");          // root delay, dispersion
        EXPECT_EQ(h.substr(24, 8), "0A010203");                  // reference id
        EXPECT_EQ(h.substr(32, 16), "0000000000000000");         // reference timestamp
        EXPECT_EQ(h.substr(48, 16), "C8C9CACBCCCDCECF");         // originate = request's transmit
        EXPECT_EQ(h.substr(64, 16), "83AA7E807FFFFF6C");         // receive
        EXPECT_EQ(h.substr(80, 16), "83AA7E807FFFFF6C");         // transmit
    }
    // Over IPv6 the reference id is "IPv6".
    str reply6 = ntp_reply(request(0x23, 48), 500, parse_ip_address(str("fd00::1")));
    EXPECT_EQ(hex(reply6).substr(24, 8), "49507636");
    // No local address found: "IPv6" too, not garbage.
    EXPECT_EQ(hex(ntp_reply(request(0x23, 48), 500, str())).substr(24, 8), "49507636");
    // Seconds since 1900 wrap modulo 2^32 (2036), the fraction of 999 ms.
    EXPECT_EQ(hex(ntp_reply(request(0x1B, 48), 2085978496999ULL, v4)).substr(64, 16), "00000000FFBE75A1");
    // The largest millisecond time still gives 48 bytes.
    EXPECT_EQ(ntp_reply(request(0x1B, 48), UINT64_MAX, v4).length(), 48);
}

TEST(ntp_server, requests_without_answer) {
    const str v4 = parse_ip_address(str("10.1.2.3"));
    EXPECT_TRUE(ntp_reply(request(0x1B, 47), 500, v4).empty());
    EXPECT_TRUE(ntp_reply(str(), 500, v4).empty());
    for (int mode : {0, 1, 2, 4, 5, 6, 7})
        EXPECT_TRUE(ntp_reply(request((unsigned char)(0x18 | mode), 48), 500, v4).empty()) << mode;
    // A long request is answered once with 48 bytes, never more than came in.
    EXPECT_EQ(ntp_reply(request(0x23, 1024), 500, v4).length(), 48);
}

TEST(ntp_server, port_setting) {
    struct {
        const char* setting;
        int port;
    } cases[] = {{"", 0}, {"123", 123}, {" 1123 ", 1123}, {"ntp", 0}, {"12x", 0}, {"0", 0}, {"65536", 0}, {"-5", 0}};
    for (auto& c : cases) {
        set_setting_raw(s_ip_ntp_port, str(c.setting));
        EXPECT_EQ(ntp_server_port(), c.port) << c.setting;
    }
    // Empty or not a number: no socket.
    for (const char* off : {"", "ntp"}) {
        set_setting_raw(s_ip_ntp_port, str(off));
        open_ntp_sockets();
        EXPECT_FALSE(ntp_port4.is_open()) << off;
        EXPECT_FALSE(ntp_port6.is_open()) << off;
    }
}

// A free UDP port of the host.
int free_port() {
    UDP probe;
    if (!probe.open(0, c_0_0_0_0, false)) return 0;
    return probe.get_local_port();
}

bool wait_readable(UDP& u, int ms) {
    pollfd p{u.get_socket(), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

TEST(ntp_server, answers_each_family_through_its_socket) {
    int port = free_port();
    ASSERT_GT(port, 0);
    set_setting_raw(s_ip_ntp_port, str::format("%d", port));
    open_ntp_sockets();
    ASSERT_TRUE(ntp_port4.is_open());

    UDP client4;
    ASSERT_TRUE(client4.open(0, c_127_0_0_1, true));
    ntp_handle_packet(request(0x23, 48), ip_address(c_127_0_0_1, client4.get_local_port()));
    ASSERT_TRUE(wait_readable(client4, 2000));
    str data;
    ip_address from;
    client4.receive(data, from);
    ASSERT_EQ(data.length(), 48);
    EXPECT_EQ(from.port, port);
    EXPECT_EQ(hex(data).substr(0, 8), "1C0200EE");
    EXPECT_EQ(hex(data).substr(24, 8), "7F000001");
    // Not a client request: nothing comes back.
    ntp_handle_packet(request(0x24, 48), ip_address(c_127_0_0_1, client4.get_local_port()));
    ntp_handle_packet(request(0x23, 47), ip_address(c_127_0_0_1, client4.get_local_port()));
    EXPECT_FALSE(wait_readable(client4, 200));

    if (!ntp_port6.is_open()) GTEST_SKIP() << "no IPv6 on this host: the IPv6 half is not run";
    const str loop6 = parse_ip_address(str("::1"));
    UDP client6;
    ASSERT_TRUE(client6.open(0, loop6, true));
    ntp_handle_packet(request(0x1B, 48), ip_address(loop6, client6.get_local_port()));
    ASSERT_TRUE(wait_readable(client6, 2000));
    client6.receive(data, from);
    ASSERT_EQ(data.length(), 48);
    EXPECT_EQ(from.port, port);
    EXPECT_EQ(hex(data).substr(24, 8), "49507636");
    ntp_port4.close();
    ntp_port6.close();
}

}  // namespace
