/*
 * Runs the IP helpers against tables of known cases: reading and printing addresses, telling
 * addresses from host names, splitting host and port, access lists, number conversion, and the
 * choice of a local address. An address is a plain byte string, 4 bytes for IPv4 and 16 for IPv6,
 * so the tables write it as hex and compare it through hex() or from_hex(). Most tests depend only
 * on their arguments. The LocalAddress tests share a routing list and an address cache that
 * outlive a single test, so their fixture resets both before and after each one.
 */
#include "core/ip.h"

#include <gtest/gtest.h>

#include "core/mutex.h"
#include "core/netconf.h"
#include "net_test_util.h"

using net_test::hex;

namespace {

// One text and the bytes it must parse to. For example 300 is 0x12c, whose low 8 bits are 0x2c,
// and 12345 keeps 2345. An empty part between dots is skipped, not read as 0: "10..2.3" gives 10,
// 2, 3 and then a 0 for the missing fourth part.
struct parse_case {
    const char* text;
    const char* bytes;   // hex
};

// The lenient reading differs from inet_pton on purpose: parts are cut to
// their low 8 bits, missing parts are 0, a group keeps its last four digits.
const parse_case parse_cases[] = {
    {"10.1.2.3", "0a010203"},
    {"192.168.0.300", "c0a8002c"},
    {"", "00000000"},
    {"1.2", "01020000"},
    {"abc", "00000000"},
    {"10..2.3", "0a020300"},
    {"10.1.2.3.4", "0a010203"},
    {"::1", "00000000000000000000000000000001"},
    {"[::1]", "00000000000000000000000000000001"},
    {"fe80::1", "fe800000000000000000000000000001"},
    {"1::", "00010000000000000000000000000000"},
    {"::", "00000000000000000000000000000000"},
    {"2001:db8::1:0:0:1", "20010db8000000000001000000000001"},
    {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
    {"FEC0:0:0:FFFF::1", "fec000000000ffff0000000000000001"},
    {"12345::1", "23450000000000000000000000000001"},
    {"1:2:3:4:5:6:7:8:9", "000100020003000400050006000700080009"},
    // One compressed group at either end, as ipv6_to_text writes it.
    {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
    {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
    {"::1:2", "00000000000000000000000000010002"},
};

TEST(IpParse, TableOfTexts) {
    for (const parse_case& c : parse_cases)
        EXPECT_EQ(hex(parse_ip_address(str(c.text))), str(c.bytes)) << "text: " << c.text;
}

// The parser does not stop at 16 bytes. The 200 groups each end in a colon, so an empty group
// follows the last one, making 201 groups of 2 bytes. A result may therefore be longer than an
// address, as with the nine-group row above.
TEST(IpParse, ManyGroupsNeverOverflow) {
    std::string t;
    for (int i = 0; i < 200; i++) t += "ffff:";
    str r = parse_ip_address(str::from(t));
    EXPECT_EQ(r.length(), 201 * 2);
}

struct text_case {
    const char* bytes;   // hex
    bool brackets;
    const char* text;
};

const text_case text_cases[] = {
    {"", false, "0.0.0.0"},
    {"0102", false, "0.0.0.0"},
    {"0a000001", true, "10.0.0.1"},
    {"00000000000000000000000000000000", false, "::"},
    {"00000000000000000000000000000001", false, "::1"},
    {"00000000000000000000000000000001", true, "[::1]"},
    {"00010000000000000000000000000000", false, "1::"},
    // The first of two runs of equal length.
    {"20010db8000000000001000000000001", false, "2001:db8::1:0:0:1"},
    // The longer run, not the first.
    {"00010000000200000000000300040005", false, "1:0:2::3:4:5"},
    // A single zero group is compressed too.
    {"00010000000200030004000500060007", false, "1::2:3:4:5:6:7"},
    {"00010002000300040005000600070008", false, "1:2:3:4:5:6:7:8"},
    {"fe800000000000000000000000000001", false, "fe80::1"},
    {"abcd00000000000000000000000000ff", false, "abcd::ff"},
    {"00000002000300040005000600070008", false, "::2:3:4:5:6:7:8"},
    {"00010002000300040005000600070000", false, "1:2:3:4:5:6:7::"},
};

str from_hex(const char* h) {
    std::string s;
    // Takes two digits per byte, so "0a01" becomes 0x0a, 0x01. Testing h[i] first keeps h[i + 1]
    // from being read past the terminator, and an odd last digit is dropped.
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) s += (char)std::stoi(std::string(h + i, 2), nullptr, 16);
    return str::from(s);
}

TEST(IpText, TableOfAddresses) {
    for (const text_case& c : text_cases)
        EXPECT_EQ(ip_to_text(from_hex(c.bytes), c.brackets), str(c.text)) << "bytes: " << c.bytes;
}

TEST(IpText, PrintedTextParsesBack) {
    for (const text_case& c : text_cases) {
        str b = from_hex(c.bytes);
        if (b.length() != 4 && b.length() != 16) continue;
        EXPECT_EQ(parse_ip_address(ip_to_text(b, c.brackets)), b) << "bytes: " << c.bytes;
    }
}

TEST(IpText, AddressAndTransportForms) {
    // IPv6 gets brackets here so that the colon before the port cannot be taken for part of the
    // address.
    EXPECT_EQ(address_to_text(ip_address(parse_ip_address(str("::1")), 5060)), str("[::1]:5060"));
    EXPECT_EQ(address_to_text(ip_address(parse_ip_address(str("10.0.0.1")), 5060)), str("10.0.0.1:5060"));
    EXPECT_EQ(address_to_text(ip_address()), str("0.0.0.0:0"));
    ip_address v4(parse_ip_address(str("10.0.0.1")), 5061);
    ip_address v6(parse_ip_address(str("fe80::1")), 5062);
    EXPECT_EQ(format_transport_address(1, v4), str("udp:10.0.0.1:5061"));
    EXPECT_EQ(format_transport_address(2, v4), str("tcp:10.0.0.1:5061"));
    EXPECT_EQ(format_transport_address(3, v6), str("tls:[fe80::1]:5062"));
    // A transport number without a name leaves the name empty but keeps its colon.
    EXPECT_EQ(format_transport_address(7, v4), str(":10.0.0.1:5061"));
}

TEST(IpText, SocketAddresses) {
    sockaddr_in a = to_sockaddr_in(ip_address(parse_ip_address(str("10.1.2.3")), 5060));
    EXPECT_EQ(a.sin_family, AF_INET);
    // Port and address are stored in network byte order, hence the conversion before comparing.
    EXPECT_EQ(ntohs(a.sin_port), 5060);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x0a010203u);
    sockaddr_in w = to_sockaddr_in(ip_address());
    EXPECT_EQ(w.sin_addr.s_addr, htonl(INADDR_ANY));

    sockaddr_in6 b = to_sockaddr_in6(ip_address(parse_ip_address(str("::1")), 5070));
    EXPECT_EQ(b.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(b.sin6_port), 5070);
    EXPECT_EQ(memcmp(&b.sin6_addr, &in6addr_loopback, 16), 0);
    // An IPv4 address is not mapped into IPv6 form; the result is the IPv6 wildcard.
    sockaddr_in6 z = to_sockaddr_in6(ip_address(c_127_0_0_1, 1));
    EXPECT_EQ(memcmp(&z.sin6_addr, &in6addr_any, 16), 0);
}

TEST(IpClassify, HostNames) {
    const struct {
        const char* text;
        bool host;
    } cases[] = {
        {"[::1]", false},      {"fe80::1", false},    {"10.0.0.1", false}, {"::", false},
        {"10.0.0.256", true},  {"10.0.0", true},      {"beef", true},      {"pbx.example.com", true},
        {"10.0.0.1.5", true},  {"[]", true},          {"a:b", true},       {"10.0.0.x", true},
    };
    for (auto& c : cases) EXPECT_EQ(is_host_name(str(c.text)), c.host) << c.text;
}

TEST(IpClassify, DottedQuads) {
    EXPECT_TRUE(is_dotted_quad(str("10.0.0.1")));
    EXPECT_TRUE(is_dotted_quad(str("255.255.255.255")));
    // A leading blank is accepted, while a sign, a part above 255 or any count other than four
    // parts is not.
    EXPECT_TRUE(is_dotted_quad(str(" 1.2.3.4")));
    EXPECT_FALSE(is_dotted_quad(str("1.2.3.256")));
    EXPECT_FALSE(is_dotted_quad(str("1.2.3")));
    EXPECT_FALSE(is_dotted_quad(str("1.2.3.4.5")));
    EXPECT_FALSE(is_dotted_quad(str("1.2.-3.4")));
    EXPECT_FALSE(is_dotted_quad(str("")));
}

// Brackets are taken off the host and blanks around both parts are trimmed. Without brackets the
// first colon divides the text, so "host:1:2" has the port text "1:2"; a missing port gives an
// empty string.
TEST(IpAddressText, HostAndPort) {
    const struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"[2001:db8::1]:5061", "2001:db8::1", "5061"},
        {"10.0.0.1", "10.0.0.1", ""},
        {"10.0.0.1:5060", "10.0.0.1", "5060"},
        {" 10.0.0.1 : 5060 ", "10.0.0.1", "5060"},
        {"[::1]:5060", "::1", "5060"},
        {"[::1]", "::1", ""},
        {"pbx.example.com:5070", "pbx.example.com", "5070"},
        {"[::1", "[::1", ""},   // never closed: the whole text
        {"", "", ""},
        {"host:1:2", "host", "1:2"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(host_of_address(str(c.text)), str(c.host)) << c.text;
        EXPECT_EQ(port_of_address(str(c.text)), str(c.port)) << c.text;
    }
}

TEST(IpAddressText, BracketedAddressWithPortParses) {
    str text("[::1]:5060");
    EXPECT_EQ(parse_ip_address(host_of_address(text)), net_test::v6_loopback());
    EXPECT_EQ(port_of_address(text).to_int(), 5060);
}

TEST(IpAccessList, Matching) {
    str list("10.0.0.0/8 localhost");
    EXPECT_TRUE(match_address_list(parse_ip_address(str("10.1.2.3")), list));
    EXPECT_TRUE(match_address_list(c_127_0_0_1, list));
    EXPECT_FALSE(match_address_list(parse_ip_address(str("11.0.0.1")), list));

    const struct {
        const char* address;
        const char* list;
        bool match;
    } cases[] = {
        {"10.0.0.1", "", false},
        {"10.0.0.1", "   \t\r\n ", false},
        {"10.0.0.1", "\t192.168.0.0/16\r\n10.0.0.1", true},
        {"192.168.200.1", "192.168.0.0/17", false},
        {"192.168.100.1", "192.168.0.0/17", true},
        {"1.2.3.4", "0.0.0.0/0", true},
        {"1.2.3.4", "1.2.3.4/32", true},
        {"1.2.3.5", "1.2.3.4/32", false},
        // 33 bits is out of range: the entry is read as one address.
        {"10.0.0.0", "10.0.0.0/33", true},
        {"10.0.0.1", "10.0.0.0/33", false},
        // Bits that are not a number read as 0: every IPv4 address.
        {"9.9.9.9", "10.0.0.0/x", true},
        {"127.0.0.1", "LocalHost", true},
        {"::1", "::1", true},
        {"::1", "::2 fe80::1", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(match_address_list(parse_ip_address(str(c.address)), str(c.list)), c.match)
            << c.address << " in " << c.list;
}

TEST(IpAccessList, IPv4PrefixNeverAdmitsIPv6) {
    // Comparing the first four bytes of an IPv6 address with an IPv4 network
    // would let 0a00:: through "10.0.0.0/8", and anything through "0.0.0.0/0".
    EXPECT_FALSE(match_address_list(parse_ip_address(str("a00::1")), str("10.0.0.0/8")));
    EXPECT_FALSE(match_address_list(parse_ip_address(str("::1")), str("0.0.0.0/0")));
    // An empty address matches nothing, not even the network of zero bits.
    EXPECT_FALSE(match_address_list(str(), str("0.0.0.0/0")));
}

TEST(IpNumbers, BytesAndHex) {
    // The second argument counts hex digits, not bytes: 8 digits give the low 4 bytes, highest
    // first.
    EXPECT_EQ(hex(u64_to_bytes(0x1122334455667788ull, 8)), str("55667788"));
    EXPECT_EQ(hex(u64_to_bytes(0x1122334455667788ull, 16)), str("1122334455667788"));
    // Three digits make one whole byte; the odd digit is dropped.
    EXPECT_EQ(hex(u64_to_bytes(0x1122334455667788ull, 3)), str("88"));
    // Twenty digits are 10 bytes, more than the number has, so zeros fill the front.
    EXPECT_EQ(hex(u64_to_bytes(0xffull, 20)), str("000000000000000000ff"));
    EXPECT_TRUE(u64_to_bytes(5, 0).empty());
    EXPECT_TRUE(u64_to_bytes(5, -4).empty());

    EXPECT_EQ(is_hex_string(str("1aF")), 0x1afu);
    // Nine digits exceed 32 bits, and the leading 1 is lost.
    EXPECT_EQ(is_hex_string(str("123456789")), 0x23456789u);
    // One bad digit makes the whole result 0, the same answer as for an empty text.
    EXPECT_EQ(is_hex_string(str("12g")), 0u);
    EXPECT_EQ(is_hex_string(str("")), 0u);
}

class LocalAddress : public ::testing::Test {
protected:
    void SetUp() override { set_routes(""); }
    void TearDown() override { set_routes(""); }
    // Static because routes_source is passed as a plain function and has no fixture object to read
    // from.
    static std::string& routes() {
        static std::string text;
        return text;
    }
    static str routes_source() { return str::from(routes()); }
    static void set_routes(const char* list) {
        // The text must be in place before read_routing_list runs, since that call fetches it
        // through routes_source.
        routes() = list;
        set_routing_list_source(routes_source);
        {
            // The list is read with mutex_ip held; the inner block releases it before the cache is
            // cleared.
            mutex_holder h(mutex_ip);
            read_routing_list();
        }
        // Cached answers win over a new lookup, so those found under the previous routes have to
        // go.
        clear_address_cache();
    }
};

TEST_F(LocalAddress, ProbeFindsLoopbackAndCaches) {
    EXPECT_EQ(get_address_cache_size(), 0);
    EXPECT_EQ(get_local_address(c_127_0_0_1), c_127_0_0_1);
    EXPECT_EQ(get_address_cache_size(), 1);
    // The cached answer is given without a probe, also to check_local_address.
    EXPECT_EQ(check_local_address(c_127_0_0_1, str("x")), c_127_0_0_1);
    EXPECT_EQ(get_local_address(c_127_0_0_1), c_127_0_0_1);
    EXPECT_EQ(get_address_cache_size(), 1);
    clear_address_cache();
    EXPECT_EQ(get_address_cache_size(), 0);
    // With no route and nothing cached, check_local_address returns the given default, where
    // get_local_address would probe.
    EXPECT_EQ(check_local_address(c_127_0_0_1, str("x")), str("x"));
}

TEST_F(LocalAddress, ProbeFindsIPv6Loopback) {
    SKIP_WITHOUT_IPV6();
    EXPECT_EQ(get_local_address(net_test::v6_loopback()), net_test::v6_loopback());
}

TEST_F(LocalAddress, RouteListDecidesBeforeProbe) {
    set_routes("10.0.0.0/255.0.0.0/192.168.7.1 172.16.0.0/255.240.0.0/0.0.0.0 fd00::/ffff::/fd00::99");
    str local = get_local_address(parse_ip_address(str("10.9.8.7")));
    EXPECT_EQ(ip_to_text(local, false), str("192.168.7.1"));
    EXPECT_EQ(ip_to_text(check_local_address(parse_ip_address(str("10.1.1.1")), str()), false),
              str("192.168.7.1"));
    EXPECT_EQ(ip_to_text(check_local_address(parse_ip_address(str("fd00:1::5")), str()), false),
              str("fd00::99"));
    // A route with the wildcard as local address is not kept.
    EXPECT_EQ(check_local_address(parse_ip_address(str("172.16.1.1")), str("def")), str("def"));
    // Route answers are cached like probe answers.
    EXPECT_EQ(get_address_cache_size(), 3);
}

TEST_F(LocalAddress, WildcardOrEmptyDestinationGivesDefault) {
    EXPECT_EQ(check_local_address(str(), str("def")), str("def"));
    EXPECT_EQ(check_local_address(c_0_0_0_0, str("def")), str("def"));
    EXPECT_EQ(check_local_address(c_0000000000000000, str("def")), str("def"));
    // A default is not remembered as an answer for the destination.
    EXPECT_EQ(get_address_cache_size(), 0);
}

TEST(IpConstants, Bytes) {
    EXPECT_EQ(hex(c_0_0_0_0), str("00000000"));
    EXPECT_EQ(hex(c_0000000000000000), str("00000000000000000000000000000000"));
    EXPECT_EQ(hex(c_127_0_0_1), str("7f000001"));
    // This constant is the name as text, unlike the others, which hold address bytes.
    EXPECT_EQ(c_localhost, str("localhost"));
}

}  // namespace
