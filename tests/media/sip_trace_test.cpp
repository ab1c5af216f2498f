// The SIP trace: a leg's messages into its own trace only, the log setting
// chosen by the CSeq method, the stamps in the zone of setting timezone,
// the watch list, and SDES keys masked in trace and log.
#include <gtest/gtest.h>

#include <string>

#include "../link/link_test_util.h"
#include "config/settings.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/sip_trace.h"
#include "config/time_zones.h"
#include "sip/packet.h"
#include "sipserver/pending_packet.h"

using link_test::log_capture;

namespace {

// Passes hand-built SIP requests to trace_sip_packet and checks the two places their text can end
// up: the sip_trace of the leg given by call_port_index, and the log, which the settings control.
// The watch list, the time stamps and the key masking are also tested by direct calls over tables
// of cases. Settings and legs are global, so the fixture saves the settings, switches logging off
// before each test and puts everything back afterwards. A test then turns on just the log setting
// it needs.
std::string S(const str& s) { return s.to_string(); }

// Settings saved by SetUp and restored by TearDown, paired by position with the saved vector. A
// test that changes another setting must add it here, or the value leaks into later tests.
const int touched[] = {s_log_sip_dialog, s_log_sip_register, s_log_sip_subnot, s_log_sip_watchlist,
                       s_sip_log_collection, s_timezone};

class SipTrace : public ::testing::Test {
protected:
    void SetUp() override {
        for (int s : touched) saved.push_back(get_setting(s));
        set_setting_raw(s_log_sip_dialog, str("false"));
        set_setting_raw(s_log_sip_register, str("false"));
        set_setting_raw(s_log_sip_subnot, str("false"));
        set_setting_raw(s_log_sip_watchlist, str());
        set_setting_raw(s_sip_log_collection, str("true"));
    }
    void TearDown() override {
        for (size_t i = 0; i < saved.size(); i++) set_setting_raw(touched[i], saved[i]);
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        // Two tests allocate a leg for Call-ID t1 with tag f, so the map and the allocation
        // position must not carry over from one to the next.
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
    }
    // Puts the method in both the request line and the CSeq, and sets the leg number directly; -1
    // stands for no leg. The text that gets traced is not taken from this packet but from the last
    // argument of trace_sip_packet.
    static sip_packet request(const char* method, int leg) {
        sip_packet p(str::format("%s sip:b@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1\r\n"
                                 "From: <sip:a@pbx.test>;tag=f\r\nTo: <sip:b@192.0.2.1>\r\nCall-ID: t1\r\n"
                                 "CSeq: 1 %s\r\nContent-Length: 0\r\n\r\n",
                                 str(method), str(method)));
        p.call_port_index = leg;
        return p;
    }
    std::vector<str> saved;
};

TEST_F(SipTrace, LegMessagesGoIntoTheirOwnTraceOnly) {
    int a = allocate_call_port(str("t1"), str("f"));
    int b = allocate_call_port(str("t2"), str("g"));
    ASSERT_GE(a, 0);
    // Emptied after allocation so that the check on b below can demand a trace with nothing in it.
    call_ports[a].sip_trace = str();
    call_ports[b].sip_trace = str();
    {
        // With the default settings the trace collects and nothing is logged.
        log_capture log;
        trace_sip_packet(request("INVITE", a), str("udp:192.0.2.1:5060"), str("Rx"), str("INVITE one"));
        EXPECT_FALSE(log.contains("SIP Rx"));
    }
    // The 10 bytes are the length of "INVITE one", not of the packet. The match starts after the
    // time stamp, which changes from run to run.
    EXPECT_NE(S(call_ports[a].sip_trace).find(" Rx: udp:192.0.2.1:5060 (10 bytes)\r\nINVITE one"), std::string::npos);
    EXPECT_TRUE(call_ports[b].sip_trace.empty());
    {
        set_setting_raw(s_log_sip_dialog, str("true"));
        log_capture log;
        trace_sip_packet(request("BYE", a), str("udp:192.0.2.1:5060"), str("Tx"), str("BYE two"));
        EXPECT_EQ(log.count("SIP Tx udp:192.0.2.1:5060:"), 1);
    }
    // A number that names no leg in use takes the path of messages
    // outside legs.
    release_call_port(b);
    set_setting_raw(s_log_sip_dialog, str("false"));
    log_capture log;
    // The released number b and the out-of-use number 9999 must neither write to the old trace nor
    // reach the log while the dialog setting is off.
    trace_sip_packet(request("INVITE", b), str("udp:192.0.2.1:5060"), str("Rx"), str("stale"));
    trace_sip_packet(request("INVITE", 9999), str("udp:192.0.2.1:5060"), str("Rx"), str("far"));
    EXPECT_TRUE(call_ports[b].sip_trace.empty());
    EXPECT_FALSE(log.contains("SIP Rx"));
}

TEST_F(SipTrace, LogSettingByCseqMethod) {
    const struct {
        const char* method;
        int setting;   // the one that lets it be logged
    } cases[] = {
        {"REGISTER", s_log_sip_register}, {"SUBSCRIBE", s_log_sip_subnot}, {"NOTIFY", s_log_sip_subnot},
        {"OPTIONS", s_log_sip_dialog},    {"INVITE", s_log_sip_dialog},    {"MESSAGE", s_log_sip_dialog},
    };
    for (const auto& c : cases) {
        // One setting is on at a time, so each method is tried against all three. NOTIFY, for
        // example, is logged once under s_log_sip_subnot and not at all under the other two.
        for (int s : {s_log_sip_register, s_log_sip_subnot, s_log_sip_dialog}) {
            set_setting_raw(s_log_sip_register, str("false"));
            set_setting_raw(s_log_sip_subnot, str("false"));
            set_setting_raw(s_log_sip_dialog, str("false"));
            set_setting_raw(s, str("true"));
            // A new capture for each combination keeps the count from including earlier lines.
            log_capture log;
            trace_sip_packet(request(c.method, -1), str("udp:192.0.2.9:5060"), str("Rx"), str("x"));
            EXPECT_EQ(log.count("SIP Rx udp:192.0.2.9:5060:"), s == c.setting ? 1 : 0) << c.method << " " << s;
        }
    }
}

TEST_F(SipTrace, WatchListByHostOrHostAndPort) {
    set_setting_raw(s_log_sip_watchlist, str("   192.0.2.1     192.0.2.7:5062 [2001:db8::1]:5060 "));
    const struct {
        const char* address;
        bool watched;
    } cases[] = {
        {"udp:192.0.2.1:5060", true},  {"tcp:192.0.2.1:5070", true},     {"udp:192.0.2.7:5060", true},
        {"tls:192.0.2.7:5061", true},  {"udp:192.0.2.8:5060", false},    {"udp:192.0.2.10:5060", false},
        {"udp:[2001:db8::1]:5062", true}, {"udp:[2001:db8::2]:5060", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_on_sip_watchlist(str(c.address)), c.watched) << c.address;
    set_setting_raw(s_log_sip_watchlist, str());
    EXPECT_FALSE(is_on_sip_watchlist(str("udp:192.0.2.1:5060")));
}

TEST_F(SipTrace, StampsInTheConfiguredZone) {
    // Offsets are in seconds east of UTC: -19800 is minus 5 hours 30 minutes.
    define_time_zone(str("Test+1"), 3600);
    define_time_zone(str("Test-5:30"), -19800);
    // An empty zone gives the same stamp as GMT. 1704067199 is the last second of 2023 in UTC, so
    // one hour east it falls in 2024. UTC 0 with a negative offset lands before 1970, which an
    // unsigned sum would get wrong. Month and day are not padded, but the time is.
    const struct {
        const char* zone;
        uint64_t utc;
        const char* stamp;
    } cases[] = {
        {"GMT", 1299488702, "2011/3/7 09:05:02"},
        {"", 1299488702, "2011/3/7 09:05:02"},
        {"Test+1", 1299488702, "2011/3/7 10:05:02"},
        {"Test-5:30", 1299488702, "2011/3/7 03:35:02"},
        {"Test+1", 1704067199, "2024/1/1 00:59:59"},
        {"Test-5:30", 0, "1969/12/31 18:30:00"},
    };
    for (const auto& c : cases) {
        set_setting_raw(s_timezone, str(c.zone));
        EXPECT_EQ(S(sip_trace_stamp(c.utc)), c.stamp) << c.zone << " " << c.utc;
    }
}

TEST_F(SipTrace, SdesKeysAreMasked) {
    // A key ends at a bar, a space, a line end or the end of the text, and whatever follows it is
    // kept. Each key in the text is masked, and an "inline:" with nothing after it stays as it is.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:****|2^20|1:4\r\n"},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\na=crypto:2 X inline:def ;x\r\n",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:****\r\na=crypto:2 X inline:**** ;x\r\n"},
        {"no keys here", "no keys here"},
        {"inline:", "inline:"},
        {"end inline:k", "end inline:****"},
    };
    for (const auto& c : cases) EXPECT_EQ(S(mask_sdes_keys(str(c.in))), c.out) << c.in;

    int a = allocate_call_port(str("t1"), str("f"));
    call_ports[a].sip_trace = str();
    set_setting_raw(s_log_sip_dialog, str("true"));
    log_capture log;
    trace_sip_packet(request("INVITE", a), str("tls:192.0.2.1:5061"), str("Rx"),
                     str("INVITE\r\n\r\na=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:SECRETKEY|2^20\r\n"));
    EXPECT_EQ(S(call_ports[a].sip_trace).find("SECRETKEY"), std::string::npos);
    // Finding the mask proves that the line did arrive, so the missing key above is not just the
    // result of an empty trace.
    EXPECT_NE(S(call_ports[a].sip_trace).find("inline:****|2^20"), std::string::npos);
    EXPECT_FALSE(log.anywhere("SECRETKEY"));
    EXPECT_TRUE(log.anywhere("inline:****"));
}

}  // namespace
