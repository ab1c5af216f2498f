// Trunks: the SetupTrunk record, identification of incoming requests,
// registration with its answers, refresh and keep-alive, the STUN client,
// the registration metrics and profile subscriptions.
#include <gtest/gtest.h>

#include <set>

#include "config/number_format.h"
#include "config/settings_catalogue.h"
#include "core/soap_envelope.h"
#include "link/link_dispatch.h"
#include "config/pnp_entries.h"
#include "security/hash_text.h"
#include "send_fixture.h"
#include "core/server_lock.h"
#include "sipserver/sip_receive.h"
#include "sipserver/stun_message.h"
#include "sipserver/trunk_commands.h"
#include "sipserver/trunk_identify.h"
#include "sipserver/ua_profile.h"

using namespace send_test;

namespace {

// One call of the status reporter, with its four arguments in their order. The fields are
// std::string so that the tests can compare them directly with literals and search in them.
struct status_report {
    std::string name, message, minor, report;
};
// The list is a function-local static, built at the first call and shared by all tests of the
// program. SetUp empties it, and a test that checks an exact count after several registrations has
// to empty it again in between.
std::vector<status_report>& reports() {
    static std::vector<status_report> r;
    return r;
}
// This has the signature of a trunk_status_reporter and is installed by SetUp. Each call appends,
// so the size of reports() tells how many results the trunks gave, and an empty list proves that
// nothing was reported.
void capture_status(const str& name, const str& message, const str& minor, const str& report) {
    reports().push_back({S(name), S(message), S(minor), S(report)});
}

// --- metrics ------------------------------------------------------------------------------------------------

rtimestamp at_ms(int ms) { return rtimestamp::from_ms(1000000 + ms); }

// The times are handed in through at_ms, so five-minute periods pass without waiting. Each block
// starts with a fresh trunk_metrics, because the counters and the start of the period carry over
// from one answer to the next.
TEST(TrunkMetrics, ReportsAsTheIntervalAsks) {
    {   // per registration: interval at least 300
        // An expiry of 3600 is at least 300, so the answer itself returns a report. RRD is the
        // delay between request and answer, 120 - 0 = 120 ms, and RRS is the status code.
        trunk_metrics m;
        m.request_sent_to(str("sip.carrier.test"), at_ms(0));
        EXPECT_EQ(S(m.response(200, 3600, at_ms(120))), "x-RegData: RPN=sip.carrier.test\r\nx-RegMetrics: RRD=120 RRS=200\r\n");
        // A second final response awaits no REGISTER: nothing changes.
        EXPECT_EQ(S(m.response(200, 3600, at_ms(500))), "");
        // The repeated answer at 500 ms must not overwrite the delay measured with the first one.
        EXPECT_EQ(m.last_delay_ms, 120);
    }
    {   // summary: the first answer starts the period, the first one 300 s later reports
        trunk_metrics m;
        // t is the send time of the next REGISTER in ms. With an expiry of 60, below 300, the
        // answers are only counted: the first one arrives at 100 ms and starts the period, the
        // second one at 60100 ms.
        int t = 0;
        for (int delay : {100, 100}) {
            m.request_sent_to(str("r.test"), at_ms(t));
            EXPECT_EQ(S(m.response(200, 60, at_ms(t + delay))), "");
            t += 60000;
        }
        // t is 120000 here. The 407 raises both the failure count and the authentication failure
        // count, which gives RFC=1 and RFU=1 in the report below.
        m.request_sent_to(str("r.test"), at_ms(t));
        EXPECT_EQ(S(m.response(407, 0, at_ms(t + 50))), "");
        t = 300100;
        // The answer comes at 300201 ms, which is 300101 ms after the first one at 100 ms, so the
        // period is over. RSC=3 counts the three 200s, and RMD is their mean delay, (100 + 100 +
        // 101) / 3 = 100. With the 50 ms of the 407 it would be 87, so failures stay out of the
        // mean.
        m.request_sent_to(str("r.test"), at_ms(t));
        EXPECT_EQ(S(m.response(200, 60, at_ms(t + 101))),
                  "x-RegData: RPN=r.test\r\nx-RegIntMetrics: RMD=100 RSC=3 RFC=1 RFU=1 RDU=0\r\n");
        // The report starts a new period from zero. One sum covers the four counters, since counts
        // that never go below zero add up to 0 only if each of them is 0.
        EXPECT_EQ(m.success_count + m.failure_count + m.auth_failure_count + m.delay_count, 0);
        // A 408 counts as failure and time-out; no RFU without an auth failure.
        m.request_sent_to(str("r.test"), at_ms(t + 1000));
        // The time-out took 1000 ms, yet the next report says RMD=10: a failure adds to RFC and
        // RFT but not to the mean delay. The returned text is not needed here, as the period has
        // just begun.
        m.response(408, 0, at_ms(t + 2000));
        m.request_sent_to(str("r.test"), at_ms(t + 400000));
        EXPECT_EQ(S(m.response(200, 60, at_ms(t + 400010))),
                  "x-RegData: RPN=r.test\r\nx-RegIntMetrics: RMD=10 RSC=1 RFC=1 RFT=1 RDU=0\r\n");
    }
    {   // provisional answers and answers without a request change nothing
        // Nothing has been sent yet, so this 200 belongs to no REGISTER and must not be counted or
        // start a period.
        trunk_metrics m;
        EXPECT_EQ(S(m.response(200, 3600, at_ms(5))), "");
        m.request_sent_to(str("h"), at_ms(0));
        EXPECT_EQ(S(m.response(100, 3600, at_ms(5))), "");
        // request_sent differing from a default rtimestamp means that a REGISTER is still waiting
        // for its final answer. If the 100 cleared it, the 200 that follows in practice would be
        // dropped as unexpected.
        EXPECT_NE(m.request_sent, rtimestamp());
        // With no success counted the mean is printed as 0, so the formatter has to cope with a
        // count of zero. RSC and RDU appear even when they are 0, while RFC, RFU and RFT are left
        // out.
        EXPECT_EQ(S(m.format(false)), "x-RegData: RPN=h\r\nx-RegIntMetrics: RMD=0 RSC=0 RDU=0\r\n");
    }
}

// --- records and identification -------------------------------------------------------------------------

class TrunkTest : public SendTest {
protected:
    // The trunk records, both indexes and the reporter are global, so each test starts by emptying
    // them. The base fixture is set up first, and TearDown goes the other way round.
    void SetUp() override {
        SendTest::SetUp();
        // The lock stays held for the whole test, up to TearDown. The tests therefore call the
        // handlers and timer procedures directly, as code that already owns the server state.
        srv_run_mutex.lock();
        srvtrunks.clear();
        trunk::index_hash.clear();
        trunk::index_callid.clear();
        reports().clear();
        old_reporter = set_trunk_status_reporter(capture_status);
    }
    // The records are emptied while the lock is still held, and the base fixture is torn down
    // last. This also runs after an ASSERT has left a test early, so the tests need no cleanup of
    // their own.
    void TearDown() override {
        srvtrunks.clear();
        trunk::index_hash.clear();
        trunk::index_callid.clear();
        // UaProfileSubscription fills this global table; an empty map keeps its entry out of the
        // tests that run later.
        pnp_entries.set(pnp_entry_map());
        set_trunk_status_reporter(old_reporter);
        srv_run_mutex.unlock();
        SendTest::TearDown();
    }

    // This creates the record directly, without soap_setup_trunk, so there is no discovery, no
    // REGISTER and no line key. The reference points into srvtrunks, and callers go on using it
    // while they add more trunks.
    static trunk& add(const char* name) {
        trunk& t = srvtrunks[str(name)];
        t.name = str(name);
        t.label = str(name);
        return t;
    }
    // An INVITE as received from the source over the transport.
    static sip_packet invite(const std::string& uri, const char* source, int port, int transport = transport_udp,
                             const std::string& from = "<sip:caller@carrier.test>;tag=1") {
        // The Via address is the same for each request and is trusted by none of the trunks. A
        // match by address therefore comes from the peer and transport set below, not from the
        // text of the message.
        std::string text = "INVITE " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.200;branch=z9hG4bK-x\r\nFrom: " +
                           from + "\r\nTo: <" + uri + ">\r\nCall-ID: in-1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
        sip_packet p(B(text));
        str host(source);
        // The IPv6 source is written with brackets, which parse_ip_address is not given here:
        // "[2001:db8::1]" has 13 characters, and 11 from the second on leave "2001:db8::1". The
        // source must not be empty, as its first character is read.
        if (host.at(0) == '[') host = host.substr(1, host.length() - 2);
        p.peer = ip_address(parse_ip_address(host), port);
        p.transport = transport;
        return p;
    }
    // SetupTrunk with the elements given.
    static void setup(const std::string& elements) { soap_setup_trunk(B(elements)); }

    // The reporter that was installed before the test, as returned by set_trunk_status_reporter.
    // TearDown puts it back.
    trunk_status_reporter old_reporter = nullptr;
};

// Seven trunks with partly overlapping addresses are asked for in one table. Each row checks the
// name and also the log line, because several rules can lead to the same trunk and only the log
// line tells which one decided.
TEST_F(TrunkTest, FindTrunkCandidatesAndOrder) {
    // In the rows, transport 1 goes with the "udp:" entries of the trunks and 2 with the "tcp:"
    // ones. An empty "from" stands for the usual caller, and an empty "expected" means that no
    // trunk is found.
    struct row {
        const char* name;
        std::string uri;
        const char* source;
        int port;
        int transport;
        std::string from;
        const char* expected;
        const char* line;
    };
    trunk& a = add("a");   // address list, trusted by address only
    a.address = str("gw-a.test");
    a.trusted_addresses = {str("192.0.2.1")};
    trunk& b = add("b");   // also trusted 192.0.2.1 (sorts after a), with port
    b.address = str("gw-b.test");
    b.trusted_addresses = {str("192.0.2.1"), str("192.0.2.7:5062")};
    trunk& c = add("c");   // transport set: one exact port, one any port, IPv6
    c.trusted_transport_addresses = {str("udp:192.0.2.20:5060"), str("tcp:192.0.2.21:0"),
                                     str("udp:[2001:db8::1]:5060")};
    c.domains = {str("carrier.test")};
    // The DID is stored in its global form. The request carries the short 6175551, which can only
    // compare equal after conversion with the trunk's own country and area code, so both fields
    // below must have the values used here.
    c.dids = {convert_to_global_number(str("1"), str("212"), str("6175551"))};
    c.country_code = str("1");
    c.area_code = str("212");
    trunk& d = add("d");   // domain only
    d.domains = {str("pbx.example")};
    trunk& e = add("e");   // outbound only, would match by address
    e.direction = str("o");
    e.trusted_transport_addresses = {str("udp:192.0.2.30:5060")};
    trunk& f = add("f");   // disabled, would match by address
    f.disabled = true;
    f.trusted_transport_addresses = {str("udp:192.0.2.31:5060")};
    trunk& g = add("g");   // account and registrar: user and from matches
    // The account is compared with the user of the request URI when the host there is numeric, and
    // account plus registrar are compared with the From address. The last rows of the table use
    // one rule each.
    g.account = str("4711");
    g.registrar = str("reg.test");
    g.trusted_transport_addresses = {str("udp:192.0.2.40:5060")};
    // add() gives no line key, so it is set here in the way SetupTrunk does it: the first 8
    // characters of the MD5 hex text of the name. Without the index entry, the line parameter of a
    // request would lead nowhere.
    for (trunk* t : {&a, &b, &c, &d, &e, &f, &g}) {
        t->line_key = md5_hex(t->name).left(8);
        trunk::add_to_index(*t, trunk::index_hash, t->line_key);
    }
    // The index names a trunk that has no record. A lookup must notice this and go on with the
    // other rules instead of returning "gone".
    trunk::index_hash[str("deadbeef")] = str("gone");   // a deleted trunk's key

    const std::string ck = S(c.line_key), ek = S(e.line_key), fk = S(f.line_key);
    std::vector<row> rows{
        {"line key beats the address of another trunk", "sip:1@pbx;line=" + ck, "192.0.2.1", 5060, 1, "", "c",
         "Identify trunk (line match) c"},
        {"outbound-only found by line key", "sip:1@pbx;LINE=" + ek, "198.51.100.1", 5060, 1, "", "e",
         "Identify trunk (line match) e"},
        {"disabled found by line key", "sip:1@pbx;line=" + fk, "198.51.100.1", 5060, 1, "", "f",
         "Identify trunk (line match) f"},
        {"deleted trunk's key falls through", "sip:1@pbx;line=deadbeef", "192.0.2.1", 5060, 1, "", "b",
         "Identify trunk (IP address match) b"},
        {"last match in name order", "sip:1@pbx", "192.0.2.1", 5060, 1, "", "b",
         "Identify trunk (IP address match) b"},
        {"address without port matches by address only", "sip:1@pbx", "192.0.2.7", 5062, 1, "", "b",
         "Identify trunk (IP address/port match) b"},
        {"exact transport and port", "sip:1@pbx", "192.0.2.20", 5060, 1, "", "c",
         "Identify trunk (IP address/port match) c"},
        {"other port: address only", "sip:1@pbx", "192.0.2.20", 5070, 1, "", "c",
         "Identify trunk (IP address match) c"},
        {"other transport: nothing", "sip:1@pbx", "192.0.2.20", 5060, 2, "", "", "Could not find a trunk (7 trunks)"},
        {"port 0 is any port", "sip:1@pbx", "192.0.2.21", 40000, 2, "", "c",
         "Identify trunk (IP address/port match) c"},
        {"IPv6 without brackets", "sip:1@pbx", "[2001:db8::1]", 5060, 1, "", "c",
         "Identify trunk (IP address/port match) c"},
        {"DID in global form", "sip:6175551@pbx", "192.0.2.20", 5099, 1, "", "c",
         "Identify trunk (IP address and DID match) c"},
        {"address and domain", "sip:1@carrier.test", "192.0.2.20", 5099, 1, "", "c",
         "Identify trunk (IP address and domain match) c"},
        {"address/port and domain", "sip:1@carrier.test", "192.0.2.20", 5060, 1, "", "c",
         "Identify trunk (IP address/port and domain match) c"},
        {"domain only needs empty trusted sets", "sip:1@pbx.example", "198.51.100.9", 5060, 1, "", "d",
         "Identify trunk (domain name match) d"},
        {"outbound-only and disabled not found by address", "sip:1@pbx", "192.0.2.30", 5060, 1, "", "",
         "Could not find a trunk (7 trunks)"},
        {"disabled not found by address", "sip:1@pbx", "192.0.2.31", 5060, 1, "", "",
         "Could not find a trunk (7 trunks)"},
        {"user match on a numeric host", "sip:4711@192.0.2.99", "192.0.2.40", 5099, 1, "", "g",
         "Identify trunk (IP address and user match) g"},
        {"from match", "sip:1@pbx", "192.0.2.40", 5099, 1, "<sip:4711@reg.test>;tag=2", "g",
         "Identify trunk (IP address and from match) g"},
    };
    for (const row& r : rows) {
        // The capture is new for each row and begins before find_trunk runs, so a line logged for
        // an earlier row cannot satisfy this one.
        log_capture log;
        std::string from = r.from.empty() ? std::string("<sip:caller@carrier.test>;tag=1") : r.from;
        EXPECT_EQ(S(find_trunk(invite(r.uri, r.source, r.port, r.transport, from))), r.expected) << r.name;
        EXPECT_TRUE(log.contains(r.line)) << r.name;
    }
    // "localhost" among the domains: a domain candidate for every request.
    d.domains.insert(str("localhost"));
    // Neither the host of the URI nor the source address belongs to a trunk here, so "localhost"
    // alone makes d the answer.
    EXPECT_EQ(S(find_trunk(invite("sip:1@anything.test", "198.51.100.9", 5060))), "d");
    // A registrar with a port never gives a from match.
    g.registrar = str("reg.test:5070");
    EXPECT_EQ(S(find_trunk(invite("sip:1@pbx", "192.0.2.40", 5099, 1, "<sip:4711@reg.test>;tag=2"))), "g");
    // The name g is no proof by itself, since the address alone already leads to it. The request
    // is therefore repeated under a capture: the log must show the plain address match, where the
    // same request gave "IP address and from match" before the registrar had a port.
    log_capture log;
    find_trunk(invite("sip:1@pbx", "192.0.2.40", 5099, 1, "<sip:4711@reg.test>;tag=2"));
    EXPECT_TRUE(log.contains("Identify trunk (IP address match) g"));
}

// The trunk t1 is counted twice and gives 2. The names "lo" and "nobody" have no record, so their
// increases are dropped and reading their counters gives 0.
TEST_F(TrunkTest, FailCountersIgnoreLoopbackAndUnknownNames) {
    add("t1");
    for (const char* n : {"t1", "t1", "lo", "nobody"}) increase_service_access_fail_count(str(n));
    EXPECT_EQ(get_service_access_fail_count(str("t1")), 2);
    EXPECT_EQ(get_service_access_fail_count(str("lo")), 0);
    EXPECT_EQ(get_service_access_fail_count(str("nobody")), 0);
    reset_service_access_fail_count(str("t1"));
    EXPECT_EQ(get_service_access_fail_count(str("t1")), 0);
}

// --- SetupTrunk ---------------------------------------------------------------------------------------------

TEST_F(TrunkTest, SetupTrunkFieldsAndDefaults) {
    settings_guard settings;
    // This setting feeds the default request timeout. "x" below is no integer, so the trunk gets
    // 122, which is 32 more than the 90 set here.
    settings.set(s_max_ring_duration, "90");
    // The values are picked for their edge cases: flags in different capitals, a domain list with
    // a double space and a duplicate, two DIDs, and no Username or Expires, so that their defaults
    // show.
    setup("<Name>7</Name><TrunkName>Carrier</TrunkName><Account>4711</Account><Registrar>reg.test</Registrar>"
          "<Keepalive>25</Keepalive><RequestTimeout>x</RequestTimeout><RfcRtp>TRUE</RfcRtp><DTMF>True</DTMF>"
          "<Domains>a.test  b.test a.test</Domains><DID>+12125550100 +12125550101</DID><Disabled>True</Disabled>"
          "<UseUUID>true</UseUUID><UUID>urn:uuid:1</UUID>");
    // The count is checked first, because srvtrunks[...] would create an empty record for a
    // missing name and hide the failure.
    ASSERT_EQ(srvtrunks.count(str("7")), 1u);
    trunk& t = srvtrunks[str("7")];
    EXPECT_EQ(S(t.label), "Carrier");
    EXPECT_EQ(S(t.account_user), "4711");   // Username falls back to Account
    EXPECT_EQ(S(t.expires), "3600");
    EXPECT_EQ(t.keepalive_interval, 25);
    EXPECT_EQ(t.request_timeout, 122);
    EXPECT_TRUE(t.rfc_rtp);
    EXPECT_TRUE(t.dtmf);
    EXPECT_FALSE(t.analog_trunk);
    EXPECT_FALSE(t.disabled);               // only exactly "true"
    EXPECT_FALSE(t.use_instance_id);        // "true" clears it, "false" sets it
    // first_domain keeps the first name as written in the command. The set beside it drops the
    // second "a.test", so three words give two domains.
    EXPECT_EQ(S(t.first_domain), "a.test");
    EXPECT_EQ(t.domains.size(), 2u);
    EXPECT_EQ(t.dids.size(), 2u);
    // The key depends on the name alone, so a trunk set up again keeps it, and a Contact that the
    // registrar still holds goes on pointing to the same trunk.
    EXPECT_EQ(S(t.line_key), S(md5_hex(str("7")).left(8)));
    EXPECT_EQ(S(trunk::index_hash[t.line_key]), "7");
    // This copy is compared after the second SetupTrunk and used once more after the delete, when
    // the record is gone. The Call-ID is 8 characters followed by "@pbx".
    str call_id = t.call_id;
    EXPECT_EQ(S(call_id).substr(8), "@pbx");

    // The second SetupTrunk replaces the configuration and keeps the dialog.
    setup("<Name>7</Name><Account>4711</Account><Username>auth</Username><Registrar>reg.test</Registrar>"
          "<Keepalive>soon</Keepalive><RequestTimeout>45</RequestTimeout><Expires>600</Expires>"
          "<Disabled>true</Disabled><UseUUID></UseUUID>");
    // The command updates the record in place, so t still refers to it. The unchanged Call-ID lets
    // the registrar see the next REGISTER as a refresh of the same registration and not as a new
    // one.
    EXPECT_EQ(srvtrunks.size(), 1u);
    EXPECT_EQ(S(t.call_id), S(call_id));
    EXPECT_EQ(S(t.account_user), "auth");
    EXPECT_EQ(t.keepalive_interval, 25);    // not an integer: kept
    EXPECT_EQ(t.request_timeout, 45);
    EXPECT_EQ(S(t.expires), "600");
    EXPECT_TRUE(t.disabled);
    EXPECT_FALSE(t.use_instance_id);        // empty: kept
    // Domains and RfcRtp are missing from the second command and fall back to empty and false.
    // This differs from Keepalive and UseUUID, which were given with unusable values and keep what
    // they had.
    EXPECT_TRUE(t.domains.empty());
    EXPECT_FALSE(t.rfc_rtp);

    // DeleteTrunk: record, both index entries and the dialog go.
    ASSERT_EQ(dialog_cseqs.size(), 1u);
    // The key is copied because t refers to a record that the next line removes. From there on t
    // must not be used.
    str key = t.line_key;
    soap_delete_trunk(str("<Name>7</Name>"));
    EXPECT_TRUE(srvtrunks.empty());
    EXPECT_EQ(trunk::index_hash.count(key), 0u);
    EXPECT_EQ(trunk::index_callid.count(call_id), 0u);
    EXPECT_TRUE(dialog_cseqs.empty());
    // Timers and commands for a deleted trunk do nothing.
    trunk::refresh_procedure(str("7"));
    // These procedures take the name of the trunk, not a pointer, so one that comes due after the
    // delete looks the name up and finds nothing.
    send_keep_alive(str("7"));
    resend_stun(str("7"));
    soap_reregister_trunk(str("<Name>7</Name>"));
    soap_delete_trunk(str("<Name>7</Name>"));
    setup("<Account>x</Account>");          // no Name: no record
    // This also shows that none of the calls above created a record while looking for its name.
    EXPECT_TRUE(srvtrunks.empty());
}

// The commands go through dispatch_srv_soap in a full envelope, so the command names and the
// decoding of the values are tested together with the handlers.
TEST_F(TrunkTest, LinkCommandsReachTheTrunkRecords) {
    // Escaped values arrive decoded; a gateway (no Account) only discovers.
    dispatch_srv_soap(soap_envelope(str("<sns:SetupTrunk><Name>12</Name><TrunkName>A &amp; B</TrunkName>"
                                        "<Address>192.0.2.70</Address></sns:SetupTrunk>")));
    ASSERT_EQ(srvtrunks.count(str("12")), 1u);
    EXPECT_EQ(S(srvtrunks[str("12")].label), "A & B");
    EXPECT_EQ(srvtrunks[str("12")].trusted_addresses.count(str("192.0.2.70")), 1u);
    // The set is emptied so that the address can only return if ReregisterTrunk runs the discovery
    // again.
    srvtrunks[str("12")].trusted_addresses.clear();
    dispatch_srv_soap(soap_envelope(str("<sns:ReregisterTrunk><Name>12</Name></sns:ReregisterTrunk>")));
    EXPECT_EQ(srvtrunks[str("12")].trusted_addresses.count(str("192.0.2.70")), 1u);
    dispatch_srv_soap(soap_envelope(str("<sns:DeleteTrunk><Name>12</Name></sns:DeleteTrunk>")));
    EXPECT_TRUE(srvtrunks.empty());
    // The status event as the control side reads it.
    take_ctrl_events();
    // The events collected so far have just been taken out, so the list read below holds these
    // two. The report contains angle brackets to show that it is escaped, while its CR LF passes
    // unchanged.
    ctrl_trunk_status(str("12"), str("200 OK"), str("Refresh interval 5 seconds"), str("x-RegData: RPN=<h>\r\n"));
    ctrl_trunk_status(str("12"), str("403 Forbidden"), str(), str());
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("<sns:TrunkStatus><Trunk>12</Trunk><Message>200 OK</Message><Minor>Refresh interval 5 "
                             "seconds</Minor><Report>x-RegData: RPN=&lt;h&gt;\r\n</Report></sns:TrunkStatus>"),
              std::string::npos)
        << events[0];
    // With an empty minor text and report, both elements are left out: the closing tag follows
    // directly after Message.
    EXPECT_NE(events[1].find("<Message>403 Forbidden</Message></sns:TrunkStatus>"), std::string::npos) << events[1];
}

// --- registration -------------------------------------------------------------------------------------------

class TrunkRegister : public TrunkTest {
protected:
    // A trunk registering at the peer.
    void setup_at(udp_peer& peer, const std::string& more = std::string()) {
        // The registrar is a numeric address with a port, so the REGISTER needs no name server.
        // The elements in "more" come last, and a repeated one replaces the value given here,
        // which RegisterIsComposedAsTheTrunkSays uses for Username.
        setup("<Name>9</Name><TrunkName>Carrier</TrunkName><Account>4711</Account><Username>auth</Username>"
              "<Password>secret</Password><Registrar>127.0.0.1:" + std::to_string(peer.port()) + "</Registrar>" + more);
    }
    // The response to the request text, received from the peer.
    void answer(udp_peer& peer, const std::string& request_text, int status, const char* reason,
                const std::vector<std::string>& headers = {}) {
        // The response is built from the REGISTER that the peer really received, so it fits the
        // waiting transaction. It then takes the normal receive path as text from the peer's
        // address. The handling is done when the call returns, so tests check reports and timers
        // right after it.
        sip_packet req(B(request_text));
        sip_packet r(status, str(reason), req);
        for (const std::string& h : headers) r.parse_header_line(B(h));
        receive_sip_datagram(str("udp:1"), r.print(c_127_0_0_1, transport_udp), peer.address());
    }
    // The record is looked up at each call, so this stays right after srvtrunks.clear() and a new
    // setup. Without a trunk "9" it would create an empty one, so call it only while the trunk
    // exists.
    trunk& t9() { return srvtrunks[str("9")]; }
};

TEST_F(TrunkRegister, RegisterIsComposedAsTheTrunkSays) {
    udp_peer peer;
    setup_at(peer, "<UUID>urn:uuid:abc</UUID><ProxyRequire>foo</ProxyRequire><DisplayName>Main</DisplayName>");
    std::string reg = peer.receive_containing("REGISTER ", 2000);
    ASSERT_FALSE(reg.empty()) << "no REGISTER";
    EXPECT_EQ(reg.substr(0, reg.find("\r\n")), "REGISTER sip:127.0.0.1:" + std::to_string(peer.port()) + " SIP/2.0");
    EXPECT_NE(header_of(reg, "User-Agent"), "");
    std::string contact = header_of(reg, "Contact");
    std::string port = std::to_string(local_port);
    // Without a mapped address the Contact carries the local address and port. The line parameter
    // is what find_trunk later looks for when the registrar sends a call to this Contact, so it
    // must equal the key in the record.
    EXPECT_EQ(contact, "<sip:auth@127.0.0.1:" + port + ";transport=udp;line=" + S(t9().line_key) +
                           ">;+sip.instance=\"<urn:uuid:abc>\"");
    EXPECT_EQ(header_of(reg, "Supported"), "outbound");
    EXPECT_EQ(header_of(reg, "Expires"), "3600");
    EXPECT_EQ(header_of(reg, "Proxy-Require"), "foo");
    EXPECT_EQ(header_of(reg, "Call-ID"), S(t9().call_id));
    EXPECT_NE(header_of(reg, "From").find("Main"), std::string::npos);
    EXPECT_NE(header_of(reg, "From").find(";tag=" + S(t9().from_tag)), std::string::npos);
    // The To header of a REGISTER has no tag, since the registrar is the one to add it in its
    // answer.
    EXPECT_EQ(header_of(reg, "To").find("tag="), std::string::npos);

    // UseUUID "true" drops the instance; a Username with a domain gives the account.
    setup_at(peer, "<UUID>urn:uuid:abc</UUID><UseUUID>true</UseUUID><Username>auth@realm</Username>");
    reg = peer.receive_containing("REGISTER ", 2000);
    EXPECT_EQ(header_of(reg, "Contact").find("+sip.instance"), std::string::npos);
    EXPECT_EQ(header_of(reg, "Contact").find("<sip:4711@"), 0u);
}

// The peer plays a registrar that refuses the credentials too. One challenge may be answered; if
// each new one were answered as well, a wrong password would make trunk and registrar send to each
// other without end.
TEST_F(TrunkRegister, ChallengeIsAnsweredOnceThenRetryIn60Seconds) {
    udp_peer peer;
    setup_at(peer);
    std::string reg = peer.receive_containing("REGISTER ", 2000);
    ASSERT_FALSE(reg.empty());
    log_capture log;
    answer(peer, reg, 401, "Unauthorized", {"WWW-Authenticate: Digest realm=\"c.test\", nonce=\"n1\", qop=\"auth\""});
    std::string again = peer.receive_containing("REGISTER ", 2000);
    ASSERT_FALSE(again.empty()) << "challenge not answered";
    // The credentials use the Username "auth", not the Account "4711".
    EXPECT_NE(header_of(again, "Authorization").find("username=\"auth\""), std::string::npos);
    // An answered challenge is a step on the way and no result, so nothing is reported yet.
    EXPECT_TRUE(reports().empty());
    // The second challenge is not answered: a failure with a retry in 60 s.
    answer(peer, again, 401, "Unauthorized", {"WWW-Authenticate: Digest realm=\"c.test\", nonce=\"n2\", qop=\"auth\""});
    // Here the silence is what is tested, so the wait is short: it is spent in full on each
    // successful run.
    EXPECT_EQ(peer.receive_containing("REGISTER ", 300), "");
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].message, "401 Unauthorized");
    EXPECT_EQ(reports()[0].minor, "Registration failed, retry after 60 seconds");
    EXPECT_NEAR(t9().refresh_timer.remaining_seconds(), 60, 1);
    EXPECT_TRUE(log.contains("Registration on trunk 9 (Carrier) failed. Retry in 60 seconds"));
    // The retry (the refresh procedure) sends ahead credentials from the remembered challenge.
    trunk::refresh_procedure(str("9"));
    // The remembered nonce was used with count 1 in the answer above, so its second use must carry
    // 2. A registrar may reject a count that it has already seen.
    std::string retry = peer.receive_containing("REGISTER ", 2000);
    EXPECT_NE(header_of(retry, "Authorization").find("nc=00000002"), std::string::npos) << retry;
}

TEST_F(TrunkRegister, NextnonceIsKeptForTheNextRegister) {
    udp_peer peer;
    setup_at(peer);
    std::string reg = peer.receive_containing("REGISTER ", 2000);
    ASSERT_FALSE(reg.empty());
    // As if a qop challenge had been answered before.
    digest_state& d = t9().digest;
    d.qop = str("auth");
    // A count of 5 makes the two cases differ: going on with the old nonce would give 00000006,
    // while a new one starts again at 00000001.
    d.nc = 5;
    d.realm = str("c.test");
    d.nonce = str("n1");
    d.user = str("auth");
    d.password = str("secret");
    d.header = str("Authorization");
    answer(peer, reg, 200, "OK",
           {"Contact: <sip:a@h>;expires=60", "Authentication-Info: qop=auth, nextnonce=\"n9\", rspauth=\"x\""});
    EXPECT_EQ(S(d.nonce), "n9");
    trunk::refresh_procedure(str("9"));
    reg = peer.receive_containing("REGISTER ", 2000);
    std::string auth = header_of(reg, "Authorization");
    EXPECT_NE(auth.find("nonce=\"n9\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("nc=00000001"), std::string::npos) << auth;   // a new nonce counts from 1
}

TEST_F(TrunkRegister, RefreshIntervalFromTheBindings) {
    // "refresh" is the time expected on the refresh timer in seconds, which is 60 even where the
    // text says that there is no interval. "erased_log" tells whether the log must complain about
    // the missing line parameter.
    struct row {
        const char* name;
        std::vector<std::string> headers;
        const char* minor;
        int refresh;
        bool erased_log;
    };
    // The refresh comes at half the expiry: 3600 gives 1800, and an Expires header of 120 gives
    // 60. Of two foreign bindings with 600 and 300 it is 150, half of 300. The huge number is cut
    // to 604800, a week, which gives 302400. With no binding or a negative expiry there is no
    // interval, and the trunk tries again after 60 seconds.
    std::vector<row> rows{
        {"one binding", {"Contact: <sip:a@h>;expires=3600"}, "Refresh interval 1800 seconds", 1800, false},
        {"Expires header", {"Contact: <sip:a@h>", "Expires: 120"}, "Refresh interval 60 seconds", 60, false},
        {"no binding", {}, "No refresh interval", 60, false},
        {"several, none of ours", {"Contact: <sip:a@h>;expires=600, <sip:b@h>;expires=300"},
         "Refresh interval 150 seconds", 150, true},
        {"huge expiry is bounded", {"Contact: <sip:a@h>;expires=99999999999999999999"},
         "Refresh interval 302400 seconds", 302400, false},
        {"negative expiry", {"Contact: <sip:a@h>;expires=-5"}, "No refresh interval", 60, false},
    };
    for (const row& r : rows) {
        // Each row gets its own peer on a new port, so a datagram meant for the trunk of an
        // earlier row cannot be read as the REGISTER of this one.
        udp_peer peer;
        reports().clear();
        setup_at(peer);
        std::string reg = peer.receive_containing("REGISTER ", 2000);
        ASSERT_FALSE(reg.empty()) << r.name;
        log_capture log;
        answer(peer, reg, 200, "OK", r.headers);
        ASSERT_EQ(reports().size(), 1u) << r.name;
        EXPECT_EQ(reports()[0].message, "200 OK") << r.name;
        EXPECT_EQ(reports()[0].minor, r.minor) << r.name;
        EXPECT_NEAR(t9().refresh_timer.remaining_seconds(), r.refresh, 1) << r.name;
        // Comparing the two bools checks both directions: the line must appear for the row with
        // two foreign bindings and must be missing for the others.
        EXPECT_EQ(log.contains("Registrar returned 2 bindings, but line parameter has been erased"), r.erased_log)
            << r.name;
        // Without this the next setup would find the record and continue its dialog instead of
        // starting a new trunk.
        srvtrunks.clear();
    }
    // Our own binding among several is found by its line key.
    udp_peer peer;
    setup_at(peer);
    std::string reg = peer.receive_containing("REGISTER ", 2000);
    reports().clear();
    // The line key picks the second binding, so the refresh is 900 / 2 = 450. Going by the other
    // Contact would give 50.
    answer(peer, reg, 200, "OK",
           {"Contact: <sip:x@h>;expires=100, <sip:4711@h;line=" + S(t9().line_key) + ">;expires=900"});
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].minor, "Refresh interval 450 seconds");
    EXPECT_NE(reports()[0].report.find("x-RegMetrics: RRD="), std::string::npos);   // 900 >= 300: per registration
}

TEST_F(TrunkRegister, KeepalivesAndFailures) {
    udp_peer peer;
    // Keepalive without a method: the refresh runs every Keepalive seconds.
    setup_at(peer, "<Keepalive>25</Keepalive>");
    std::string reg = peer.receive_containing("REGISTER ", 2000);
    // Half of the expiry would be 1800 seconds; the Keepalive of 25 takes its place, so the
    // REGISTER itself keeps the path open and no separate keep-alive timer is needed.
    answer(peer, reg, 200, "OK", {"Contact: <sip:a@h>;expires=3600"});
    EXPECT_NEAR(t9().refresh_timer.remaining_seconds(), 25, 1);
    EXPECT_FALSE(t9().keepalive_timer.is_running());
    srvtrunks.clear();

    // keepalive=crlf on a UDP flow: CR LF every 20 s over the learned flow.
    std::string proxy = "sip:127.0.0.1:" + std::to_string(peer.port()) + ";keepalive=crlf";
    setup_at(peer, "<OutboundProxy>" + proxy + "</OutboundProxy>");
    reg = peer.receive_containing("REGISTER ", 2000);
    ASSERT_FALSE(reg.empty());
    answer(peer, reg, 200, "OK", {"Contact: <sip:a@h>;expires=3600"});
    EXPECT_EQ(t9().keepalive_kind, keepalive_crlf);
    EXPECT_NEAR(t9().keepalive_timer.remaining_seconds(), 20, 1);
    // The transport was learned from the exchange with the registrar. The keep-alive has to use
    // the same flow, since it is this path that must stay open.
    EXPECT_EQ(t9().flow_transport, (int)transport_udp);
    // The procedure is called directly instead of waiting 20 seconds. It arms its own timer again,
    // which the check after the receive confirms.
    send_keep_alive(str("9"));
    EXPECT_EQ(peer.receive(1000), "\r\n");
    EXPECT_NEAR(t9().keepalive_timer.remaining_seconds(), 20, 1);

    // A 403 forgets the flow, cancels the keep-alive, retries in 60 s.
    log_capture log;
    trunk::refresh_procedure(str("9"));
    reg = peer.receive_containing("REGISTER ", 2000);
    ASSERT_FALSE(reg.empty());
    EXPECT_EQ(t9().flow_transport, 0);   // discovery forgot the flow
    t9().flow_transport = transport_udp;  // as if the flow had been learned again
    answer(peer, reg, 403, "Forbidden");
    EXPECT_TRUE(log.contains("Clearing outbound proxy for trunk 9 (Carrier)"));
    EXPECT_FALSE(t9().keepalive_timer.is_running());
    EXPECT_NEAR(t9().refresh_timer.remaining_seconds(), 60, 1);
    EXPECT_TRUE(t9().flow_socket.empty());
    // Due without a flow socket: logged, armed again.
    t9().keepalive_interval = 20;
    // Nothing can be sent without a socket, but the timer must still be armed: the procedure
    // restarts itself, so leaving out one round would end the keep-alives for good.
    send_keep_alive(str("9"));
    EXPECT_TRUE(log.contains("Cannot send keep alive on trunk Carrier because socket is not clear"));
    EXPECT_TRUE(t9().keepalive_timer.is_running());
    srvtrunks.clear();

    // keepalive=stun;interval=15 sends a Binding Request every 15 s.
    proxy = "sip:127.0.0.1:" + std::to_string(peer.port()) + ";keepalive=stun;interval=15";
    setup_at(peer, "<OutboundProxy>" + proxy + "</OutboundProxy>");
    reg = peer.receive_containing("REGISTER ", 2000);
    // Both sources of a keep-alive are in play here: the option tag in this answer and the
    // parameters of the outbound proxy. The 15 seconds and the STUN kind checked below show that
    // the proxy has the last word.
    answer(peer, reg, 200, "OK",
           {"Contact: <sip:a@h>;expires=3600", "Supported: path, com.nortelnetworks.firewall"});
    // The firewall option tag comes first and sets CRLF every 10 s; the
    // proxy's parameters choose again after it.
    EXPECT_TRUE(t9().firewall_keepalive);
    EXPECT_EQ(t9().keepalive_kind, keepalive_stun);
    EXPECT_EQ(t9().keepalive_interval, 15);
    send_keep_alive(str("9"));
    std::string stun = peer.receive(1000);
    // The request is the 20-byte STUN header plus one attribute of 8 bytes, 4 for its type and
    // length and 4 for its value. The first two bytes, 0 and 1, are the message type of a Binding
    // Request.
    ASSERT_EQ(stun.size(), 28u);
    EXPECT_EQ(stun[0], 0);
    EXPECT_EQ(stun[1], 1);
    trunk::refresh_procedure(str("9"));
    reg = peer.receive_containing("REGISTER ", 2000);
    // The option tag of the 200 is remembered and goes into the next REGISTER. The search includes
    // the line ends, so the header must hold this value and nothing else.
    EXPECT_NE(reg.find("\r\nProxy-Require: com.nortelnetworks.firewall\r\n"), std::string::npos);
}

TEST_F(TrunkRegister, TrunkDeletedWhileRegistering) {
    udp_peer peer;
    setup_at(peer);
    std::string reg = peer.receive_containing("REGISTER ", 2000);
    ASSERT_FALSE(reg.empty());
    // The REGISTER is still unanswered at this point, so the 200 below meets a transaction whose
    // trunk is gone. It must neither report a status nor bring the record back.
    soap_delete_trunk(str("<Name>9</Name>"));
    answer(peer, reg, 200, "OK", {"Contact: <sip:a@h>;expires=3600"});
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(srvtrunks.empty());
    // A new trunk of the same name starts a new dialog.
    setup_at(peer);
    EXPECT_EQ(srvtrunks.size(), 1u);
    EXPECT_FALSE(peer.receive_containing("REGISTER ", 2000).empty());
}

// --- STUN client --------------------------------------------------------------------------------------------

TEST_F(TrunkRegister, StunScheduleGiveUpAndMappedAddress) {
    // Server and registrar are separate sockets, which makes the order visible: no REGISTER may
    // reach the registrar before the STUN exchange has ended with an answer or has been given up.
    udp_peer stun_server;
    udp_peer registrar;
    log_capture log;
    setup_at(registrar, "<Stun>127.0.0.1:" + std::to_string(stun_server.port()) + "</Stun>");
    std::string first = stun_server.receive(1000);
    ASSERT_EQ(first.size(), 28u) << "no STUN request";
    // The length is given because the text contains NUL bytes and would otherwise end at the first
    // one.
    EXPECT_EQ(first.substr(0, 2), std::string("\0\1", 2));
    EXPECT_EQ(first.substr(20), std::string("\0\3\0\4\0\0\0\0", 8));   // CHANGE-REQUEST of zeros
    // Sent at 0 s and five times more, a second apart; then it gives up.
    for (int i = 1; i <= 5; i++) {
        EXPECT_NEAR(t9().stun_timer.remaining_ms(), 1000, 50) << i;
        // Calling the procedure replaces the wait for its timer. Each repeat must equal the first
        // request byte for byte, including its transaction id, so that an answer to any of them is
        // accepted.
        resend_stun(str("9"));
        EXPECT_EQ(stun_server.receive(1000), first) << i;
    }
    EXPECT_EQ(registrar.receive_containing("REGISTER ", 100), "");
    // This is the sixth call after the first request. It sends nothing more, logs the failure and
    // lets the registration go on with the local address.
    resend_stun(str("9"));
    EXPECT_TRUE(log.contains("No answer from STUN server 127.0.0.1:" + std::to_string(stun_server.port())));
    EXPECT_EQ(stun_server.receive(100), "");
    std::string reg = registrar.receive_containing("REGISTER ", 2000);
    EXPECT_NE(header_of(reg, "Contact").find("@127.0.0.1:"), std::string::npos);

    // An answer with a mapped address goes into the next Contact.
    soap_reregister_trunk(str("<Name>9</Name>"));
    std::string req = stun_server.receive(1000);
    ASSERT_EQ(req.size(), 28u);
    // Bytes 4 to 19 of the request, after type and length, identify the transaction. The response
    // has to repeat them to be taken as its answer.
    stun_message response(stun_binding_response, B(req.substr(4, 16)));
    response.set_attribute(stun_mapped_address, make_stun_address(1, parse_ip_address(str("198.51.100.4")), 40000));
    receive_stun_datagram(str("udp:1"), response.encode(), stun_server.address());
    reg = registrar.receive_containing("REGISTER ", 2000);
    // The Contact now shows address and port as the STUN server saw them, so the registrar can
    // reach the trunk from outside.
    EXPECT_EQ(header_of(reg, "Contact").find("<sip:auth@198.51.100.4:40000;"), 0u) << reg;
    EXPECT_FALSE(t9().stun_timer.is_running());
    // A late copy of the answer starts nothing more.
    receive_stun_datagram(str("udp:1"), response.encode(), stun_server.address());
    EXPECT_EQ(registrar.receive_containing("REGISTER ", 300), "");

    // A mapped address of the wrong size leaves the placeholders.
    soap_reregister_trunk(str("<Name>9</Name>"));
    req = stun_server.receive(1000);
    ASSERT_EQ(req.size(), 28u);
    stun_message bad(stun_binding_response, B(req.substr(4, 16)));
    // Family 2 with 16 address bytes is an IPv6 address. The message still ends the STUN cycle,
    // but its address is not used.
    bad.set_attribute(stun_mapped_address, make_stun_address(2, str('\1', 16), 40000));
    receive_stun_datagram(str("udp:1"), bad.encode(), stun_server.address());
    reg = registrar.receive_containing("REGISTER ", 2000);
    EXPECT_NE(header_of(reg, "Contact").find("@127.0.0.1:" + std::to_string(local_port)), std::string::npos) << reg;
    // A failed registration cancels the STUN timer.
    soap_reregister_trunk(str("<Name>9</Name>"));
    ASSERT_EQ(stun_server.receive(1000).size(), 28u);
    EXPECT_TRUE(t9().stun_timer.is_running());
    // The STUN exchange is still open, so no new REGISTER is on its way. The time is set here
    // because the metrics ignore a final answer for which no request is waiting.
    t9().metrics.request_sent = rtimestamp::now();
    sip_packet r(503, str("Service Unavailable"), t9().register_request);
    // The response goes straight to the trunk with the last REGISTER as its request, since no
    // transaction is open that could take it from the network.
    t9().register_response(r);
    EXPECT_FALSE(t9().stun_timer.is_running());
}

TEST_F(TrunkRegister, StunAnswersOfTheWrongSize) {
    udp_peer stun_server;
    udp_peer registrar;
    setup_at(registrar, "<Stun>127.0.0.1:" + std::to_string(stun_server.port()) + "</Stun>");
    std::string req = stun_server.receive(1000);
    ASSERT_EQ(req.size(), 28u);
    std::string id = req.substr(4, 16);
    std::string head = std::string("\x01\x01", 2);
    // Both are shorter than the 20-byte STUN header, with 2 and 14 bytes. The id cannot be
    // compared in full, so they must not stop the timer, and the request is still repeated.
    std::vector<std::string> short_ones{
        head,                                                  // no length, no id
        head + std::string("\0\x08", 2) + id.substr(0, 10),  // id cut short
    };
    for (const std::string& d : short_ones) {
        receive_sip_datagram(str("udp:1"), B(d), stun_server.address());
        EXPECT_TRUE(t9().stun_timer.is_running());   // not taken as the answer
    }
    EXPECT_EQ(registrar.receive_containing("REGISTER ", 100), "");
    // The right id, a length field that claims more than there is and a
    // MAPPED-ADDRESS cut after its port: no address taken, the cycle goes on.
    std::string lying = head + std::string("\0\x40", 2) + id + std::string("\0\x01\0\x08\0\x01\x9c\x40", 8);
    receive_sip_datagram(str("udp:1"), B(lying), stun_server.address());
    EXPECT_FALSE(t9().stun_timer.is_running());
    EXPECT_TRUE(t9().mapped_address.address.empty());
    std::string reg = registrar.receive_containing("REGISTER ", 2000);
    EXPECT_NE(header_of(reg, "Contact").find("@127.0.0.1:" + std::to_string(local_port)), std::string::npos) << reg;
}

TEST_F(TrunkRegister, StunServerFromSrvOrGivesUp) {
    udp_peer registrar;
    dns_services.add_entry(str("_stun._udp.stun.test"), str("0 0 192.0.2.9 3479\r\n"), 300, dns_srv);
    setup_at(registrar, "<Stun>stun.test</Stun>");
    EXPECT_EQ(S(address_to_text(t9().stun_server_address)), "192.0.2.9:3479");
    EXPECT_TRUE(t9().stun_timer.is_running());
    srvtrunks.clear();

    // A host name with a port: no SRV lookup, its A record with that port.
    dns_services.add_entry(str("stun2.test"), str("192.0.2.10"), 300, dns_a);
    // No SRV entry exists for this name, so the address can only come from the A record, and the
    // port 3490 from the element itself.
    setup_at(registrar, "<Stun>stun2.test:3490</Stun>");
    EXPECT_EQ(S(address_to_text(t9().stun_server_address)), "192.0.2.10:3490");
    srvtrunks.clear();

    // Negative SRV and A: logged, and discovery and REGISTER follow at once.
    dns_services.add_entry(str("_stun._udp.nostun.test"), str(), 300, dns_srv);
    dns_services.add_entry(str("nostun.test"), str(), 300, dns_a);
    log_capture log;
    setup_at(registrar, "<Stun>nostun.test</Stun>");
    EXPECT_TRUE(log.contains("Could not send STUN request"));
    // STUN is only an aid for the Contact, so a trunk without a usable server still registers.
    EXPECT_FALSE(registrar.receive_containing("REGISTER ", 2000).empty());
    srvtrunks.clear();

    // A name not cached waits for DNS.
    queries().clear();
    setup_at(registrar, "<Stun>wait.test</Stun>");
    EXPECT_EQ(last_query_name(), "_stun._udp.wait.test");
    // The timer belongs to a request that has been sent. While the name is being resolved there is
    // none, so it must not run.
    EXPECT_FALSE(t9().stun_timer.is_running());
}

// --- discovery ----------------------------------------------------------------------------------------------

TEST_F(TrunkRegister, DiscoveryTrustsTheAddressesAndRegisters) {
    udp_peer registrar;
    log_capture log;
    setup_at(registrar, "<Address>192.0.2.50 192.0.2.51:5080</Address>");
    EXPECT_FALSE(registrar.receive_containing("REGISTER ", 2000).empty());
    std::set<std::string> trusted;
    for (const str& s : t9().trusted_addresses) trusted.insert(S(s));
    EXPECT_EQ(trusted, (std::set<std::string>{"192.0.2.50", "192.0.2.51:5080"}));
    EXPECT_TRUE(log.contains("Trunk 9 (Carrier) is associated with the following addresses: 192.0.2.50 192.0.2.51:5080"));
    // The discovered address is used by the identification right away, without a registration
    // having succeeded.
    EXPECT_EQ(S(find_trunk(invite("sip:1@pbx", "192.0.2.51", 5080))), "9");

    // A gateway (no account) discovers only.
    setup("<Name>10</Name><Address>192.0.2.60</Address>");
    EXPECT_EQ(srvtrunks[str("10")].trusted_addresses.count(str("192.0.2.60")), 1u);
    EXPECT_EQ(registrar.receive_containing("REGISTER ", 300), "");
    // A disabled trunk does not register, and its timers stop.
    t9().refresh_timer.start(sip_thread_queue, rtimestamp::from_seconds(30), callback(&trunk::refresh_procedure, str("9")));
    // No 200 was received here, so both timers are started by the test. Otherwise the checks below
    // would pass without showing that disabling stops them.
    t9().keepalive_timer.start(sip_thread_queue, rtimestamp::from_seconds(30), callback(send_keep_alive, str("9")));
    setup_at(registrar, "<Disabled>true</Disabled>");
    EXPECT_TRUE(log.contains("Trunk Carrier is disabled. Not sending registration"));
    EXPECT_EQ(registrar.receive_containing("REGISTER ", 300), "");
    EXPECT_FALSE(t9().refresh_timer.is_running());
    EXPECT_FALSE(t9().keepalive_timer.is_running());
}

// --- profile subscriptions ----------------------------------------------------------------------------------

TEST_F(TrunkTest, UaProfileSubscription) {
    udp_peer phone;
    pnp_entry e;
    // Vendor and model are compared without regard to case, as "ACME" and "P1" in the first row
    // show. The model is a pattern: "^p1" takes "P1" and "p1x" but not "x9".
    e.pnp_vendor = str("acme");
    e.pnp_model = str("^p1");
    e.pnp_url = str("{http-url}/{mac} {model}");
    e.pnp_content_type = str("application/url");
    pnp_entries.set(pnp_entry_map{{str("acme.cfg"), e}});
    std::string port = std::to_string(phone.port());
    // The user part holds the MAC address of the phone with its colon escaped as %3a; it fills
    // {mac} in the URL. The To header already has the tag t1, which must come back in the From of
    // the NOTIFY.
    std::string base = "SUBSCRIBE sip:MAC%3a000413a1b2c3@224.0.1.75 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port +
                       ";branch=z9hG4bK-s1\r\nFrom: <sip:phone@pbx>;tag=f1\r\nTo: <sip:phone@pbx>;tag=t1\r\n"
                       "Call-ID: sub-1\r\nCSeq: 1 SUBSCRIBE\r\n";
    std::string contact = "Contact: <sip:phone@127.0.0.1:" + port + ">\r\n";
    struct row {
        const char* name;
        std::string event, contacts;
        const char* status;
    };
    std::vector<row> rows{
        {"matching entry", "ua-profile;vendor=ACME;model=P1;version=1", contact, "SIP/2.0 200 Ok"},
        {"no vendor: first entry with a vendor", "ua-profile;model=p1x", contact, "SIP/2.0 200 Ok"},
        {"two contacts", "ua-profile;vendor=acme", contact + contact, "SIP/2.0 404 Unsupported User-Agent"},
        {"no contact", "ua-profile;vendor=acme", "", "SIP/2.0 404 Unsupported User-Agent"},
        {"unknown vendor", "ua-profile;vendor=other", contact, "SIP/2.0 404 Unsupported User-Agent"},
        {"model mismatch", "ua-profile;vendor=acme;model=x9", contact, "SIP/2.0 404 Unsupported User-Agent"},
    };
    for (const row& r : rows) {
        sip_packet req(B(base + "Event: " + r.event + "\r\n" + r.contacts + "Content-Length: 0\r\n\r\n"));
        // The request does not come from the network, so the fields that the receive path would
        // set are filled in here. The response and the NOTIFY go to the phone's socket.
        req.peer = phone.address();
        req.transport = transport_udp;
        req.socket_name = str("udp:1");
        answer_ua_profile(req, B(r.event), phone.address());
        // The response has to be read before the NOTIFY: receive_containing further down looks for
        // one particular message, while this call takes the next one that arrives.
        std::string answer = phone.receive(1000);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), r.status) << r.name;
        std::string notify = phone.receive_containing("NOTIFY ", 300);
        if (std::string(r.status).find("200") == std::string::npos) {
            EXPECT_EQ(notify, "") << r.name;
            continue;
        }
        // Expires 0 together with "terminated" in the NOTIFY makes this a single delivery: the
        // phone gets its URL once and no subscription stays behind.
        EXPECT_EQ(header_of(answer, "Expires"), "0") << r.name;
        ASSERT_FALSE(notify.empty()) << r.name;
        EXPECT_EQ(notify.substr(0, notify.find("\r\n")), "NOTIFY sip:phone@127.0.0.1:" + port + " SIP/2.0");
        EXPECT_EQ(header_of(notify, "Subscription-State"), "terminated;reason=noresource");
        EXPECT_EQ(header_of(notify, "Event"), "ua-profile");
        EXPECT_EQ(header_of(notify, "Content-Type"), "application/url");
        EXPECT_NE(header_of(notify, "From").find("tag=t1"), std::string::npos);
        // The body starts 4 characters after the position found, behind the CR LF CR LF that ends
        // the headers.
        std::string body = notify.substr(notify.find("\r\n\r\n") + 4);
        EXPECT_EQ(body.substr(0, 20), "http://127.0.0.1:/pr") << body;   // no HTTP listener here
        // The space after the MAC address comes from the URL template, which has one before
        // {model}. Including it proves that the address ends there.
        EXPECT_NE(body.find("/prov/000413a1b2c3 "), std::string::npos) << body;
    }
}

}  // namespace
