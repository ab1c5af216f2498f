#include "core/netconf.h"

#include <gtest/gtest.h>

#include "core/ip.h"
#include "net_test_util.h"

namespace {

str fixture(const char* name) { return str(TOLVARD_FIXTURES "/net/") + str(name); }

std::vector<std::string> servers_as_text() {
    std::vector<std::string> out;
    for (const str& s : get_dns_servers()) out.push_back(ip_to_text(s, false).to_string());
    return out;
}

// The route list text the tests hand to read_routing_list.
std::string routing_list_text;
str routing_list_source() { return str::from(routing_list_text); }
void set_routing_list(const char* text) {
    routing_list_text = text;
    set_routing_list_source(routing_list_source);
}

class NetConf : public ::testing::Test {
protected:
    void SetUp() override {
        saved_v4 = system_ipv4;
        saved_v6 = system_ipv6;
        system_ipv4 = system_ipv6 = true;
        set_routing_list("");
    }
    void TearDown() override {
        system_ipv4 = saved_v4;
        system_ipv6 = saved_v6;
        set_host_root(str());
        set_routing_list("");
        mutex_holder h(mutex_ip);
        read_routing_list();
    }
    void read_from(const char* name) {
        set_host_root(fixture(name));
        read_network_configuration();
    }
    bool saved_v4 = true, saved_v6 = true;
};

TEST_F(NetConf, ResolvConfServersAndSearchDomain) {
    read_from("basic");
    // Duplicates once, names skipped, the last "search" line wins.
    EXPECT_EQ(servers_as_text(), (std::vector<std::string>{"10.0.0.53", "fd00::53"}));
    EXPECT_EQ(get_dns_search_domain(), str("second.example"));
}

TEST_F(NetConf, MissingFilesGiveFallbackServers) {
    read_from("empty");
    EXPECT_EQ(servers_as_text(),
              (std::vector<std::string>{"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3", "127.0.0.1"}));
    EXPECT_TRUE(get_dns_search_domain().empty());
    EXPECT_TRUE(get_mac_addresses().empty());

    system_ipv6 = false;
    read_from("empty");
    EXPECT_EQ(servers_as_text(), (std::vector<std::string>{"127.0.0.1"}));
    system_ipv4 = false;
    read_from("empty");
    EXPECT_TRUE(servers_as_text().empty());
}

TEST_F(NetConf, ReadingAgainKeepsNoStaleServers) {
    read_from("basic");
    read_from("empty");
    EXPECT_EQ(servers_as_text().size(), 4u);
    EXPECT_TRUE(get_dns_search_domain().empty());
}

TEST_F(NetConf, GarbageFilesNeitherCrashNorInventServers) {
    read_from("garbage");
    // Only the two well-formed lines count; a text of more than eight groups
    // parses to more than 16 bytes and is not taken as a name server.
    EXPECT_EQ(servers_as_text(), (std::vector<std::string>{"10.2.2.2", "10.3.3.3"}));
    EXPECT_TRUE(get_mac_addresses().empty());
    EXPECT_TRUE(get_mac_address_from_arp(parse_ip_address(str("10.0.0.1"))).empty());
}

TEST_F(NetConf, InterfacesWithoutUsableHardwareAddressGiveNoMac) {
    // lo has an all-zero address, the others do not exist (one with a name
    // longer than an interface name may be).
    read_from("basic");
    EXPECT_EQ(get_mac_addresses(), str());
}

TEST_F(NetConf, HostInterfacesListAsUpperHex) {
    read_from("empty");
    set_host_root(str());
    read_network_configuration();
    str macs = get_mac_addresses();
    for (int i = 0;; i++) {
        str w = macs.word(i, ' ');
        if (w.empty()) break;
        EXPECT_EQ(w.length(), 12) << macs.to_string();
        EXPECT_EQ(w, w.to_upper());
        EXPECT_NE(is_hex_string(w.left(8)) | is_hex_string(w.right(4)), 0u);
    }
    EXPECT_FALSE(get_dns_servers().empty());
}

TEST_F(NetConf, NeighbourFromArpTable) {
    set_host_root(fixture("basic"));
    auto arp = [](const char* a) { return get_mac_address_from_arp(parse_ip_address(str(a))); };
    EXPECT_EQ(arp("192.168.1.1"), str("AABBCC0DEEFF"));
    // An incomplete entry still has the 17-byte form.
    EXPECT_EQ(arp("192.168.1.7"), str("000000000000"));
    // A hardware field of another length is skipped and the search goes on.
    EXPECT_EQ(arp("192.168.1.9"), str("010203040506"));
    EXPECT_EQ(arp("10.0.0.1"), str());
    set_host_root(fixture("empty"));
    EXPECT_EQ(arp("192.168.1.1"), str());
}

TEST(NetConfMac, Plausibility) {
    auto mac = [](byte a, byte b, byte c) {
        str m((char)0, 6);
        m.set_at(0, a);
        m.set_at(1, b);
        m.set_at(2, c);
        m.set_at(5, 1);
        return m;
    };
    EXPECT_TRUE(is_plausible_mac(mac(0x02, 0x00, 0x00)));
    EXPECT_TRUE(is_plausible_mac(mac(0x00, 0x0b, 0x82)));
    EXPECT_FALSE(is_plausible_mac(mac(0x00, 0x00, 0x00)));
    EXPECT_FALSE(is_plausible_mac(mac(0x00, 0x1a, 0x1b)));
    EXPECT_FALSE(is_plausible_mac(mac(0x00, 0x2a, 0x2b)));
    EXPECT_TRUE(is_plausible_mac(mac(0x00, 0x1a, 0x2b)));
}

TEST_F(NetConf, RoutingListSkipsWildcardLocalAddresses) {
    set_routing_list("10.0.0.0/255.0.0.0/0.0.0.0  10.0.0.0/255.0.0.0/10.0.0.2 ::/::/::");
    read_from("empty");
    mutex_holder h(mutex_ip);
    str local;
    ASSERT_TRUE(find_route_nolock(parse_ip_address(str("10.7.7.7")), local));
    EXPECT_EQ(ip_to_text(local, false), str("10.0.0.2"));
    EXPECT_FALSE(find_route_nolock(parse_ip_address(str("11.0.0.1")), local));
    EXPECT_FALSE(find_route_nolock(parse_ip_address(str("fd00::1")), local));
}

}  // namespace
