// The SNMPv1 agent's answers, compared byte for byte: trusted sources, the
// items with and without ".0", trunk leg counts, what is left out, what is
// ignored, and lengths that would lead past the datagram.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "calls/call_hangup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/udp.h"
#include "provisioning/email_counters.h"
#include "provisioning/snmp_agent.h"

namespace {

// Two digits and the terminating zero fill the three bytes of b. Comparing hex text keeps zero
// bytes visible in a failure message.
std::string hex(const str& s) {
    std::string out;
    char b[3];
    for (int i = 0; i < s.length(); i++) {
        snprintf(b, sizeof b, "%02X", s.at(i));
        out += b;
    }
    return out;
}
// Takes two digits at a time; an odd digit at the end is dropped.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return out;
}
// Contents under 128 bytes get a one-byte length, longer ones the 0x81 form: 200 bytes give 81 C8.
// The length is cast to one byte, so the helper holds for contents up to 255 bytes.
std::string tlv(int tag, const std::string& content) {
    std::string length(1, (char)content.size());
    if (content.size() >= 128) length = std::string("\x81") + length;
    return std::string(1, (char)tag) + length + content;
}
// 1.3.6.1.4.1.<enterprise>.1.<rest>
std::string oid(const std::vector<unsigned>& rest) {
    // The first two arcs share one byte: 1.3 is 1 * 40 + 3 = 43, or 0x2B.
    std::string c = "\x2b\x06\x01\x04\x01";
    unsigned e = snmp_enterprise_number;
    std::string enc;
    // Base 128, built from the low end: the last byte carries the low seven bits with the top bit
    // clear, and higher groups go in front with it set. A number such as 300 becomes 82 2C.
    enc += (char)(e & 0x7f);
    for (e >>= 7; e; e >>= 7) enc = (char)(0x80 | (e & 0x7f)) + enc;
    c += enc + "\x01";
    // The remaining arcs are written as one byte apiece, so callers must keep them below 128. That
    // includes the trunk's row id used as an arc.
    for (unsigned r : rest) c += (char)r;
    return tlv(0x06, c);
}
// Builds a request with id 0x1234, error status 0 and error index 0, and a NULL value for each
// name. The tag, community and version can be changed to make requests the agent has to ignore.
std::string get(const std::vector<std::string>& oids, int pdu = 0xA0, const std::string& community = "public",
                int version = 0) {
    std::string vbs;
    // The explicit count keeps the zero byte, at which a plain C string would end.
    for (const std::string& o : oids) vbs += tlv(0x30, o + std::string("\x05\x00", 2));
    std::string body = tlv(0x02, "\x12\x34") + std::string("\x02\x01\x00\x02\x01\x00", 6) + tlv(0x30, vbs);
    return tlv(0x30, std::string("\x02\x01", 2) + std::string(1, (char)version) + tlv(0x04, community) + tlv(pdu, body));
}
// Mirrors get(): the same request id and community come back, the tag becomes 0xA2 and the NULLs
// become integers. The second of each pair is the raw integer content, so the caller adds any
// leading zero itself.
std::string response(const std::vector<std::pair<std::string, std::string>>& served) {
    std::string vbs;
    for (auto& s : served) vbs += tlv(0x30, s.first + tlv(0x02, s.second));
    std::string body = tlv(0x02, "\x12\x34") + std::string("\x02\x01\x00\x02\x01\x00", 6) + tlv(0x30, vbs);
    return tlv(0x30, std::string("\x02\x01\x00", 3) + tlv(0x04, "public") + tlv(0xA2, body));
}
str S(const std::string& s) { return str(s.data(), (int)s.size()); }

class snmp_agent : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        set_setting_raw(s_ip_snmp_community, str("public"));
        // This setting matters to snmp_handle_packet, which is given the sender. The tests that
        // call snmp_response directly pass no address, so the source plays no part in them.
        set_setting_raw(s_snmp_trusted_ip, str(""));
    }
    void TearDown() override {
        set_setting_raw(s_snmp_trusted_ip, str(""));
        test_support::reset_tables();
    }
};

TEST_F(snmp_agent, integer_encoding) {
    // 128 and 255 need a leading zero byte, because a first byte with its top bit set would read
    // as negative. Values past 2147483647 are held at that maximum, and negative ones become 0.
    struct row { int64_t value; const char* bytes; } rows[] = {
        {0, "00"}, {127, "7F"}, {128, "0080"}, {255, "00FF"}, {256, "0100"}, {2147483647, "7FFFFFFF"},
        {5000000000LL, "7FFFFFFF"}, {-3, "00"}};
    for (const row& r : rows) EXPECT_EQ(hex(ber_encode_integer(r.value)), r.bytes) << r.value;
}

TEST_F(snmp_agent, subidentifiers) {
    // The three bytes 83 F8 0B are one number: 3 * 16384 + 120 * 128 + 11 = 64523. Each successful
    // call removes what it read from o, so the fourth finds nothing left and fails.
    str o = S("\x2b\x83\xf8\x0b\x01");
    uint32_t v = 0;
    ASSERT_TRUE(ber_take_subidentifier(o, v));
    EXPECT_EQ(v, 43u);
    ASSERT_TRUE(ber_take_subidentifier(o, v));
    EXPECT_EQ(v, 64523u);
    ASSERT_TRUE(ber_take_subidentifier(o, v));
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(ber_take_subidentifier(o, v));
    // The top bit announces a further byte that is not there.
    str cut = S("\x81");
    EXPECT_FALSE(ber_take_subidentifier(cut, v));
    // Ten bytes of seven bits cannot fit the 32-bit result, so the number is refused instead of
    // wrapping.
    str ten = S(std::string(9, '\xff') + "\x01");
    EXPECT_FALSE(ber_take_subidentifier(ten, v));
}

TEST_F(snmp_agent, items_with_and_without_instance) {
    test_support::marked_log log(true);
    // 128 legs is the first count that needs the leading zero, hence 00 80 for item 13 below.
    for (int i = 0; i < 128; i++) legs.create_row(false);
    cobjs.create_row(false);
    int trunk = trunks.create_row(false);
    // Puts three of the legs on the trunk, which item 14 must count. This relies on the rows just
    // created having consecutive ids.
    for (int i = 0; i < 3; i++) legs.set(legs.first_row_id() + i, str("trunk"), str::format("%d", trunk), false, false);
    std::string t(1, (char)trunk);
    std::string got = hex(snmp_response(S(get({oid({1}), oid({13, 0}), oid({14, (unsigned)trunk})}))));
    EXPECT_EQ(got, hex(S(response({{oid({1}), "\x01"}, {oid({13, 0}), std::string("\x00\x80", 2)},
                                   {oid({14, (unsigned)trunk}), "\x03"}}))));
    // Unknown trunk, item above 14 and a foreign subtree are left out; item 0
    // is logged.
    got = hex(snmp_response(S(get({oid({14, 99}), oid({16}), tlv(0x06, "\x2b\x06\x01\x02"), oid({0})}))));
    // Names that are left out do not make the request fail: a response with an empty list still
    // comes back.
    EXPECT_EQ(got, hex(S(response({}))));
    EXPECT_EQ(log.count("SNMP: Unknown ID 0"), 1);
    EXPECT_GE(log.count("SNMP: Received unknown object identifier " + hex(S(oid({16})))), 1);
}

// The finished-call and e-mail counters of their owners, as they stand.
TEST_F(snmp_agent, call_and_email_counters) {
    // The finished-call counters are globals that may already hold counts from other tests, so
    // they are saved here and put back at the end.
    int32_t saved[2] = {finished_calls_unconnected, finished_calls_connected};
    finished_calls_unconnected = 5;
    // 300 is 0x012C, so this counter also checks a two-byte answer, 01 2C.
    finished_calls_connected = 300;
    email_statistics.delivered = 7;
    email_statistics.failed = 2;
    email_statistics.last_failed = 1;
    std::string got = hex(snmp_response(S(get({oid({4}), oid({5}), oid({7}), oid({8}), oid({9, 0})}))));
    EXPECT_EQ(got, hex(S(response({{oid({4}), "\x05"}, {oid({5}), std::string("\x01\x2c", 2)}, {oid({7}), "\x07"},
                                   {oid({8}), "\x02"}, {oid({9, 0}), "\x01"}}))));
    finished_calls_unconnected = saved[0];
    finished_calls_connected = saved[1];
    email_statistics.delivered = 0;
    email_statistics.failed = 0;
    email_statistics.last_failed = 0;
}

TEST_F(snmp_agent, ignored_requests) {
    test_support::marked_log log(true);
    // In the unhex row the outer lengths add up, but the varbind list claims 7 bytes while the
    // entry inside it claims 9. It checks that inner lengths are held to their container and not
    // just to the datagram.
    struct row { std::string packet; const char* line; } rows[] = {
        {get({oid({1})}, 0xA1), "SNMP: Expecting GET (packet ignored)"},
        {get({oid({1})}, 0xA3), "SNMP: Expecting GET (packet ignored)"},
        {get({oid({1})}, 0xA0, "public", 1), "SNMP: Expecting SNMPv1 community public (packet ignored)"},
        {get({oid({1})}, 0xA0, "other"), "SNMP: Expecting SNMPv1 community public (packet ignored)"},
        {"\x31\x03\x02\x01\x00", "SNMP: Not a SNMP PDU (packet ignored)"},
        // Lengths past the end, the 0x84 form, a cut varbind list.
        {"\x30\x7f\x02\x01\x00\x04\x06public", "SNMP: Not a SNMP PDU (packet ignored)"},
        {"\x30\x84\x00\x00\x00\x10\x02\x01", "SNMP: Not a SNMP PDU (packet ignored)"},
        {unhex("302002010004067075626C6963A013020212340201000201003007300906012B0500"),
         "SNMP: Not a SNMP PDU (packet ignored)"},
    };
    int n = 0;
    for (const row& r : rows) {
        // A distinct mark per row: repeated identical lines are folded.
        std::string mark = "snmp row " + std::to_string(++n);
        write_log(LOG_GENERAL, 0, str::from(mark), str::null);
        EXPECT_TRUE(snmp_response(S(r.packet)).empty()) << hex(S(r.packet));
        // Several rows expect the same text, so the count is tied to the row's own mark.
        EXPECT_EQ(test_support::count_logged(r.line, mark), 1) << hex(S(r.packet));
    }
    // The 0x81 form is read when it fits.
    std::string ok = get({oid({1})});
    // Puts 0x81 between the tag and the old length byte. The message would fit the short form, so
    // a longer form than needed must be accepted too.
    std::string long_form = std::string("\x30\x81", 2) + ok.substr(1);
    EXPECT_EQ(hex(snmp_response(S(long_form))), hex(S(response({{oid({1}), std::string("\x00", 1)}}))));
}

TEST_F(snmp_agent, many_varbinds_use_the_long_length_form) {
    // With seven names the answer passes 127 bytes, where a single length byte no longer suffices.
    std::vector<std::string> oids(7, oid({13, 0}));
    str r = snmp_response(S(get(oids)));
    ASSERT_GE(r.length(), 128);
    EXPECT_EQ(r.at(0), 0x30u);
    EXPECT_EQ(r.at(1), 0x81u);
    // The length counts what follows the three header bytes 30, 81 and the length itself.
    EXPECT_EQ((int)r.at(2), r.length() - 3);
}

TEST_F(snmp_agent, trusted_sources_only) {
    test_support::marked_log log(true);
    // Port 0 lets the system choose free ports, so the test does not depend on fixed ones.
    UDP agent, manager;
    ASSERT_TRUE(agent.open(0, parse_ip_address(str("127.0.0.1")), false));
    ASSERT_TRUE(manager.open(0, parse_ip_address(str("127.0.0.1")), false));
    ip_address from(parse_ip_address(str("127.0.0.1")), manager.get_local_port());
    str request = S(get({oid({1})}));
    snmp_handle_packet(agent, request, from);
    EXPECT_EQ(log.count("SNMP: Received packet from non-trusted source " + address_to_text(from).to_string()), 1);
    // First the request must go unanswered: 100 ms pass with nothing to read on the manager's
    // socket.
    pollfd p{manager.get_socket(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0);
    // The spaces around the network must be tolerated, and the /8 mask must cover 127.0.0.1.
    set_setting_raw(s_snmp_trusted_ip, str(" 127.0.0.0/8 "));
    snmp_handle_packet(agent, request, from);
    // An ASSERT, so that receive is not reached unless a datagram is waiting.
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    str answer;
    ip_address sender;
    manager.receive(answer, sender);
    EXPECT_EQ(hex(answer), hex(S(response({{oid({1}), std::string("\x00", 1)}}))));
}

}  // namespace
