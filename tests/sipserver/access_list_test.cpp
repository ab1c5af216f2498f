#include "sipserver/access_list.h"

#include <gtest/gtest.h>

#include "sipserver_test_util.h"

using namespace sipserver_test;

namespace {

str ip(const char* text) { return parse_ip_address(str(text)); }

class AccessList : public ::testing::Test {
protected:
    void SetUp() override {
        clear_bw_lists();
        take_ctrl_events();
    }
    void TearDown() override {
        clear_bw_lists();
        take_ctrl_events();
    }
    // n attempts of one address, t0 plus ms apart.
    void attempts(const char* address, int n, int64_t start_ms = 1000, int step_ms = 10, const char* reason = "sip") {
        for (int i = 0; i < n; i++)
            report_authentication_result(rtimestamp::from_ms((int)(start_ms + i * step_ms)), ip(address), false,
                                         str(reason));
    }
    settings_guard settings;
};

}  // namespace

TEST_F(AccessList, BitKeyIsMostSignificantBitFirst) {
    EXPECT_EQ(S(bw_list_key(ip("128.0.0.1"))), "10000000000000000000000000000001");
    EXPECT_EQ(bw_list_key(ip("::1")).length(), 128);
    EXPECT_EQ(S(bw_list_key(str())), "");
}

TEST_F(AccessList, EmptyListsAllowEveryAddressButMalformedOnes) {
    EXPECT_TRUE(is_address_allowed(ip("192.0.2.1")));
    EXPECT_TRUE(is_address_allowed(ip("2001:db8::1")));
    EXPECT_FALSE(is_address_allowed(str()));
    EXPECT_FALSE(is_address_allowed(B("12345")));
}

TEST_F(AccessList, LongestPrefixDecides) {
    add_to_bw_list(ip("10.0.0.0"), 8, bw_white);
    add_to_bw_list(ip("10.1.2.3"), 32, bw_black);
    add_to_bw_list(ip("10.2.0.0"), 16, bw_black);
    add_to_bw_list(ip("10.2.3.0"), 24, bw_white);
    struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"10.1.2.3", false}, {"10.1.2.4", true}, {"10.2.9.9", false}, {"10.2.3.77", true}, {"11.0.0.1", true},
    };
    for (auto& c : cases) EXPECT_EQ(is_address_allowed(ip(c.address)), c.allowed) << c.address;
    remove_from_bw_list(ip("10.1.2.3"), 32);
    EXPECT_TRUE(is_address_allowed(ip("10.1.2.3")));
}

TEST_F(AccessList, PrefixLengthZeroCoversTheFamily) {
    add_to_bw_list(ip("0.0.0.0"), 0, bw_black);
    add_to_bw_list(ip("127.0.0.1"), 32, bw_white);
    EXPECT_FALSE(is_address_allowed(ip("192.0.2.1")));
    EXPECT_TRUE(is_address_allowed(ip("127.0.0.1")));
    EXPECT_TRUE(is_address_allowed(ip("2001:db8::1")));   // the other family is not touched
    add_to_bw_list(ip("2001:db8::"), 64, bw_black);
    EXPECT_FALSE(is_address_allowed(ip("2001:db8::1")));
    EXPECT_TRUE(is_address_allowed(ip("2001:db9::1")));
}

TEST_F(AccessList, UnsupportedPrefixLengthsChangeNothing) {
    for (int length : {31, 23, 12, 33, -1}) add_to_bw_list(ip("192.0.2.1"), length, bw_black);
    for (int length : {96, 48, 32}) add_to_bw_list(ip("2001:db8::1"), length, bw_black);
    add_to_bw_list(B("abc"), 24, bw_black);
    EXPECT_TRUE(is_address_allowed(ip("192.0.2.1")));
    EXPECT_TRUE(is_address_allowed(ip("2001:db8::1")));
}

TEST_F(AccessList, FifthAttemptWithinThePeriodBlocks) {
    attempts("192.0.2.9", 4);
    EXPECT_TRUE(is_address_allowed(ip("192.0.2.9")));
    EXPECT_TRUE(take_ctrl_events().empty());
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_EQ(authentication_list_size(), 4);

    report_authentication_result(rtimestamp::from_ms(1040), ip("192.0.2.9"), false, str("sip"));
    EXPECT_FALSE(is_address_allowed(ip("192.0.2.9")));
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<sns:BlackListAdr><Adr>192.0.2.9</Adr><State>true</State><Reason>sip</Reason>"
                             "</sns:BlackListAdr>"),
              std::string::npos)
        << events[0];
    // Other addresses of the /24 stay allowed: only the single address is blocked.
    EXPECT_TRUE(is_address_allowed(ip("192.0.2.10")));
}

TEST_F(AccessList, BlacklistSettingsAreReadAtEachReport) {
    settings.set(s_blacklist_attempts, "2");
    attempts("192.0.2.9", 2);
    EXPECT_TRUE(is_address_allowed(ip("192.0.2.9")));
    attempts("192.0.2.9", 1, 1100);
    EXPECT_FALSE(is_address_allowed(ip("192.0.2.9")));
}

TEST_F(AccessList, AttemptsFurtherApartThanThePeriodNeverAddUp) {
    attempts("192.0.2.9", 8, 1000, 600);   // 600 ms apart, period 1000 ms
    EXPECT_TRUE(is_address_allowed(ip("192.0.2.9")));
    EXPECT_TRUE(take_ctrl_events().empty());
}

TEST_F(AccessList, SuccessClearsTheRecordAndReportsStateFalse) {
    attempts("192.0.2.9", 4);
    report_authentication_result(rtimestamp::from_ms(1050), ip("192.0.2.9"), true, str());
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<Adr>192.0.2.9</Adr><State>false</State></sns:BlackListAdr>"), std::string::npos)
        << events[0];
    EXPECT_EQ(authentication_failures_size(), 0);
    // Counting starts over: four more attempts do not block.
    attempts("192.0.2.9", 4, 1060);
    EXPECT_TRUE(is_address_allowed(ip("192.0.2.9")));
    // A success for an address without a record posts nothing.
    report_authentication_result(rtimestamp::from_ms(1100), ip("192.0.2.77"), true, str("sip"));
    EXPECT_TRUE(take_ctrl_events().empty());
}

TEST_F(AccessList, SuccessDoesNotLiftABlock) {
    attempts("192.0.2.9", 5);
    take_ctrl_events();
    report_authentication_result(rtimestamp::from_ms(1100), ip("192.0.2.9"), true, str());
    EXPECT_EQ(take_ctrl_events().size(), 1u);
    EXPECT_FALSE(is_address_allowed(ip("192.0.2.9")));
}

TEST_F(AccessList, WhiteListedAddressesAreNeverCounted) {
    add_to_bw_list(ip("10.0.0.0"), 8, bw_white);
    add_to_bw_list(ip("10.1.2.3"), 32, bw_black);
    attempts("10.1.2.3", 10);
    attempts("10.9.9.9", 10);
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_EQ(authentication_list_size(), 0);
    EXPECT_TRUE(take_ctrl_events().empty());
    EXPECT_FALSE(is_address_allowed(ip("10.1.2.3")));   // its black /32 still decides access
    EXPECT_TRUE(is_address_allowed(ip("10.9.9.9")));
}

TEST_F(AccessList, Ipv6AddressIsReportedInBracketsAndBlockedAsSlash128) {
    attempts("2001:db8::5", 5, 1000, 10, "http");
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<Adr>[2001:db8::5]</Adr><State>true</State><Reason>http</Reason>"), std::string::npos)
        << events[0];
    EXPECT_FALSE(is_address_allowed(ip("2001:db8::5")));
    EXPECT_TRUE(is_address_allowed(ip("2001:db8::6")));
}

TEST_F(AccessList, PruningIsGlobalAndZeroTimeNeverPrunes) {
    attempts("192.0.2.1", 2, 1000);
    // A report of another address more than a period later prunes the old one.
    report_authentication_result(rtimestamp::from_ms(2500), ip("192.0.2.2"), false, str("sip"));
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_EQ(authentication_list_size(), 1);
    for (int i = 0; i < 3; i++) report_authentication_result(rtimestamp(), ip("192.0.2.3"), false, str("sip"));
    EXPECT_EQ(authentication_list_size(), 4);
}

TEST_F(AccessList, EscapesTheReason) {
    attempts("192.0.2.9", 5, 1000, 10, "a<b&");
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<Reason>a&lt;b&amp;</Reason>"), std::string::npos) << events[0];
}

namespace {

// The n-th of many distinct forged IPv4 addresses (100.64.0.0/10 upwards).
str forged(int n) {
    str a((char)0, 4);
    a.set_at(0, (char)(100 + (n >> 22)));
    a.set_at(1, (char)(64 + ((n >> 16) & 0x3F)));
    a.set_at(2, (char)((n >> 8) & 0xFF));
    a.set_at(3, (char)(n & 0xFF));
    return a;
}

}  // namespace

TEST_F(AccessList, FloodOfForgedAddressesStaysBoundedAndARepeatedFailerIsStillBlocked) {
    // A long period: nothing ages out while the flood runs, as with a flood
    // faster than the default second.
    settings.set(s_blacklist_period, "3600000");
    log_capture log;
    add_to_bw_list(ip("192.0.2.66"), 32, bw_black);   // blocked before the flood
    add_to_bw_list(ip("198.51.100.0"), 24, bw_white);
    const int flood = 200000;
    const str attacker = ip("203.0.113.5");
    int attacker_attempts = 0;
    int64_t t = 1000;
    for (int i = 0; i < flood; i++) {
        report_authentication_result(rtimestamp::from_ms(t), forged(i), false, str("sip"));
        // The address that keeps failing tries now and then within the flood.
        if (i % 30000 == 29999 && attacker_attempts < 4) {
            report_authentication_result(rtimestamp::from_ms(t), attacker, false, str("sip"));
            attacker_attempts++;
        }
        if (i % 50 == 0) t++;
    }
    EXPECT_LE(authentication_failures_size(), max_authentication_records);
    EXPECT_LE(authentication_list_size(), max_authentication_attempts);
    EXPECT_EQ(log.count("Access list: 32768 addresses with failed attempts, forgetting the least active"), 1);
    ASSERT_EQ(attacker_attempts, 4);
    EXPECT_TRUE(is_address_allowed(attacker));
    EXPECT_TRUE(take_ctrl_events().empty());
    report_authentication_result(rtimestamp::from_ms(t), attacker, false, str("sip"));   // the fifth
    EXPECT_FALSE(is_address_allowed(attacker));
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<Adr>203.0.113.5</Adr><State>true</State>"), std::string::npos) << events[0];
    // Black and white entries are not touched by the flood.
    EXPECT_FALSE(is_address_allowed(ip("192.0.2.66")));
    attempts("198.51.100.7", 10);
    EXPECT_TRUE(is_address_allowed(ip("198.51.100.7")));
    // The flood's newest addresses are still counted: one of them blocks on
    // its fifth attempt too.
    attempts(S(ip_to_text(forged(flood - 1), false)).c_str(), 4, t);
    EXPECT_FALSE(is_address_allowed(forged(flood - 1)));
}

TEST_F(AccessList, AttemptListBoundForgetsTheOldestAttemptsFirst) {
    settings.set(s_blacklist_period, "3600000");
    settings.set(s_blacklist_attempts, "1000");   // nobody gets blocked here
    log_capture log;
    // Four attempts each from more addresses than the list holds attempts.
    const int addresses = max_authentication_attempts / 4 + 4000;
    for (int round = 0; round < 4; round++)
        for (int i = 0; i < addresses; i++)
            report_authentication_result(rtimestamp::from_ms(1000 + round), forged(i), false, str("sip"));
    EXPECT_LE(authentication_list_size(), max_authentication_attempts);
    EXPECT_LE(authentication_failures_size(), max_authentication_records);
    EXPECT_EQ(log.count("Access list: 131072 failed attempts kept, forgetting the oldest"), 1);
    // The bound is reached once: the second line would only come after the
    // list had emptied to half.
    EXPECT_EQ(log.count("Access list: 32768 addresses with failed attempts, forgetting the least active"), 1);
}

TEST_F(AccessList, AutomaticBlocksAreBoundedOldestLiftedFirstOthersUntouched) {
    log_capture log;
    add_to_bw_list(ip("192.0.2.66"), 32, bw_black);   // an administrator's block
    const int blocked = max_automatic_blocks + 100;
    for (int i = 0; i < blocked; i++)
        for (int n = 0; n < 5; n++)
            report_authentication_result(rtimestamp::from_ms(1000 + n), forged(i), false, str("sip"));
    take_ctrl_events();
    EXPECT_EQ(log.count("Access list: 16384 addresses blocked, lifting the oldest block"), 1);
    for (int i = 0; i < 100; i++) ASSERT_TRUE(is_address_allowed(forged(i))) << i;
    for (int i = 100; i < blocked; i++) ASSERT_FALSE(is_address_allowed(forged(i))) << i;
    EXPECT_FALSE(is_address_allowed(ip("192.0.2.66")));
    // A block lifted by hand is no longer counted against the bound, and a
    // lifted address that fails again is blocked again.
    remove_from_bw_list(forged(blocked - 1), 32);
    EXPECT_TRUE(is_address_allowed(forged(blocked - 1)));
    for (int n = 0; n < 5; n++) report_authentication_result(rtimestamp::from_ms(2000 + n), forged(0), false, str("sip"));
    EXPECT_FALSE(is_address_allowed(forged(0)));
    EXPECT_FALSE(is_address_allowed(forged(100)));   // no block had to go for it
}
