// The call-control side of keeping the SIP server's trunk records in step:
// the exact SetupTrunk composed from a trunks row and its domain, the
// set-up of every trunk at start, and the change callback (set-up again, or
// removal for a row that is gone or has no name).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "../link/link_test_util.h"
#include "admin/trunk_setup.h"
#include "link/trunk_control.h"

using namespace link_test;

namespace {

// Returns what lies between the first opening and the last closing Body tag; 10 is the length of
// "<env:Body>". An envelope lacking either tag comes back whole, so a failed comparison prints the
// full text instead of an empty string.
std::string body_of(const std::string& envelope) {
    size_t a = envelope.find("<env:Body>");
    size_t b = envelope.rfind("</env:Body>");
    if (a == std::string::npos || b == std::string::npos) return envelope;
    return envelope.substr(a + 10, b - a - 10);
}

// Empties the server queue as it reads it. The tests count on this: after each step they expect
// just the commands that this step caused, so a call to this helper also marks where the next step
// begins.
std::vector<std::string> sent_bodies() {
    std::vector<std::string> out;
    for (const std::string& e : take_srv_queue()) out.push_back(body_of(e));
    return out;
}

// Writes the cells with notification off (the last argument), so building a row sends nothing even
// while a change callback is installed. The map hands the cells over sorted by column name, not in
// the order a test lists them.
int add_trunk(const std::map<std::string, std::string>& cells) {
    int t = trunks.create_row(false);
    for (auto& c : cells) trunks.set(t, B(c.first), B(c.second), false, false);
    return t;
}

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. With "{id}" turned into "12", it goes on 2 characters after the match.
// The pattern must not be empty: an empty one matches at every position and the loop would not
// end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

// Fixture that starts and ends with empty queues, so that a command left over from the
// configuration set-up or from another test is not counted as the result of the step under test.
class TrunkSetup : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        clear_queues();
    }
    void TearDown() override {
        // The trunks table is shared by the tests of this program. A callback left on it would go
        // on sending commands when a later test changes a trunk.
        trunks.set_change_callback(nullptr);
        clear_queues();
    }
};

}  // namespace

TEST_F(TrunkSetup, SetupTrunkComposedFromTheRowAndItsDomain) {
    // A name that joins the domain after later rows did: the names go in
    // row order, not in the order the rows got their domain.
    int early = domain_alias.create_row(false);
    // 999 is a placeholder. The row has to exist before pbx.example gets its own name row, and
    // takes over the real domain id further down.
    domain_alias.set(early, str("domain"), str("999"), false, false);
    domain_alias.set(early, str("name"), str("early.example"), false, false);

    // The area code "0301" loses its leading 0 and is expected as 301. The country code "1"
    // restricts the DID list to aliases in global form, so the names 40 to 43 stay out of it.
    int us = add_domain("pbx.example", "1", "0301");
    domain_alias.set(early, str("domain"), dec(us), false, false);
    add_domain_alias(us, "two words");   // would split into two names
    int u40 = add_account(us, "40");
    add_alias(u40, us, "+13015550100");
    // With the next line this gives the number list a wrong order and a duplicate: +1301...,
    // +1212..., +1301... are added, and "+12125550100 +13015550100" is expected.
    add_alias(add_account(us, "41"), us, "+12125550100");
    add_alias(add_account(us, "42"), us, "+13015550100");
    add_alias(add_account(us, "43"), us, "+1 999");   // would split into two numbers

    // Without a country code the plain names count as numbers too. Sorted as text, "+4930" comes
    // before the digits and "100" before "40". Just one 0 is taken off "0030", which leaves "030".
    int local = add_domain("gw.example", "", "0030");
    add_account(local, "40");
    add_alias(add_account(local, "100"), local, "+4930");
    // "40" is now the name of one account and a further alias of another, yet it may appear once
    // in the list.
    add_alias(add_account(local, "101"), local, "40");
    // The account belongs to the first domain but this alias to another. The number must be
    // missing from the first trunk's DID, which shows that aliases are chosen by their own domain
    // cell and not by that of their account.
    add_alias(u40, add_domain("other.example"), "+19995550100");   // another domain's number

    int lone_zero = add_domain("zero.example", "49", "0");
    add_account(lone_zero, "40");

    // One trunk row and the complete command expected for it. Comparing the whole body also pins
    // the order of the elements, which a search for single elements would miss.
    struct row_case {
        const char* label;
        std::map<std::string, std::string> cells;   // "domain" is replaced by the domain id below
        // 0 leaves the domain cell unset, which is different from writing "0" into it.
        int domain;
        // Elements for unset columns are expected empty, with four exceptions: Direction,
        // Disabled, ProxyRequire and Address are left out altogether when dir, dis, require and
        // aadr are unset. Values pass through unchanged apart from escaping, so "TRUE" keeps its
        // capitals.
        const char* xml;                            // "{id}" stands for the row id
    } cases[] = {
        {"registering trunk, every value escaped, global DIDs only",
         {{"name", "Carrier <A&B>"}, {"type", "register"}, {"reg_display", "Main \"Line\""},
          {"reg_account", "4930'1"}, {"reg_registrar", "sip.carrier.example:5060"}, {"reg_pass", "p<w>&"},
          {"outbound_proxy", "sip:proxy.example;keepalive=crlf;interval=30"}, {"expires", "600"},
          {"reg_keep", "30"}, {"request_timeout", "32"}, {"rfcrtp", "true"}, {"analog", "false"},
          {"dtmf", "TRUE"}, {"use_uuid", "false"}, {"uuid", "a<b>"}, {"interoffice", "x&y"},
          {"dialplan", "3"}, {"dir", "o"}, {"dis", "true"}, {"require", "a&b"},
          {"aadr", "10.0.0.1 10.0.0.2"}, {"icid", "icid'1"}},
         us,
         "<sns:SetupTrunk><Name>{id}</Name><TrunkName>Carrier &lt;A&amp;B&gt;</TrunkName>"
         "<DisplayName>Main &quot;Line&quot;</DisplayName><Account>4930&apos;1</Account>"
         "<Registrar>sip.carrier.example:5060</Registrar><Username></Username>"
         "<Password>p&lt;w&gt;&amp;</Password>"
         "<OutboundProxy>sip:proxy.example;keepalive=crlf;interval=30</OutboundProxy><Expires>600</Expires>"
         "<Keepalive>30</Keepalive><RequestTimeout>32</RequestTimeout><RfcRtp>true</RfcRtp>"
         "<AnalogTrunk>false</AnalogTrunk><DTMF>TRUE</DTMF><UseUUID>false</UseUUID><UUID>a&lt;b&gt;</UUID>"
         "<InterOffice>x&amp;y</InterOffice><DialPlan>3</DialPlan><Direction>o</Direction>"
         "<Disabled>true</Disabled><ProxyRequire>a&amp;b</ProxyRequire><Address>10.0.0.1 10.0.0.2</Address>"
         "<Domains>early.example pbx.example</Domains><IcidValue>icid&apos;1</IcidValue>"
         "<DID>+12125550100 +13015550100</DID><AreaCode>301</AreaCode><CountryCode>1</CountryCode>"
         "</sns:SetupTrunk>"},
        {"gateway: no Account; no country code: every alias, sorted as text, once; one 0 off the area code",
         {{"name", "gw"}, {"type", "gateway"}, {"reg_account", "ignored"}, {"reg_registrar", "10.1.1.1"},
          {"reg_user", "u"}},
         local,
         "<sns:SetupTrunk><Name>{id}</Name><TrunkName>gw</TrunkName><DisplayName></DisplayName>"
         "<Account></Account><Registrar>10.1.1.1</Registrar><Username>u</Username><Password></Password>"
         "<OutboundProxy></OutboundProxy><Expires></Expires><Keepalive></Keepalive>"
         "<RequestTimeout></RequestTimeout><RfcRtp></RfcRtp><AnalogTrunk></AnalogTrunk><DTMF></DTMF>"
         "<UseUUID></UseUUID><UUID></UUID><InterOffice></InterOffice><DialPlan></DialPlan>"
         "<Domains>gw.example</Domains><IcidValue></IcidValue><DID>+4930 100 101 40</DID>"
         "<AreaCode>030</AreaCode><CountryCode></CountryCode></sns:SetupTrunk>"},
        {"country code without global aliases: no DID; area code \"0\" becomes empty",
         {{"name", "z"}, {"type", "register"}, {"reg_account", "a"}},
         lone_zero,
         "<sns:SetupTrunk><Name>{id}</Name><TrunkName>z</TrunkName><DisplayName></DisplayName>"
         "<Account>a</Account><Registrar></Registrar><Username></Username><Password></Password>"
         "<OutboundProxy></OutboundProxy><Expires></Expires><Keepalive></Keepalive>"
         "<RequestTimeout></RequestTimeout><RfcRtp></RfcRtp><AnalogTrunk></AnalogTrunk><DTMF></DTMF>"
         "<UseUUID></UseUUID><UUID></UUID><InterOffice></InterOffice><DialPlan></DialPlan>"
         "<Domains>zero.example</Domains><IcidValue></IcidValue><DID></DID>"
         "<AreaCode></AreaCode><CountryCode>49</CountryCode></sns:SetupTrunk>"},
        {"trunk without a domain: no names, numbers or codes (not the rows of an empty domain cell)",
         {{"name", "bare"}, {"reg_account", "a"}},
         0,
         "<sns:SetupTrunk><Name>{id}</Name><TrunkName>bare</TrunkName><DisplayName></DisplayName>"
         "<Account>a</Account><Registrar></Registrar><Username></Username><Password></Password>"
         "<OutboundProxy></OutboundProxy><Expires></Expires><Keepalive></Keepalive>"
         "<RequestTimeout></RequestTimeout><RfcRtp></RfcRtp><AnalogTrunk></AnalogTrunk><DTMF></DTMF>"
         "<UseUUID></UseUUID><UUID></UUID><InterOffice></InterOffice><DialPlan></DialPlan>"
         "<Domains></Domains><IcidValue></IcidValue><DID></DID>"
         "<AreaCode></AreaCode><CountryCode></CountryCode></sns:SetupTrunk>"},
    };
    // Rows with an empty domain cell that a careless lookup would take.
    user_alias.set(user_alias.create_row(false), str("name"), str("+15555555555"), false, false);
    // The trunk "bare" has no domain cell either. If an empty cell were compared with an empty
    // cell, this name would turn up in its Domains element, and +15555555555 in its DID.
    domain_alias.set(domain_alias.create_row(false), str("name"), str("nodomain.example"), false, false);

    for (const row_case& c : cases) {
        // A copy, because the cases are const and the domain id is known only at run time.
        std::map<std::string, std::string> cells = c.cells;
        if (c.domain) cells["domain"] = std::to_string(c.domain);
        int t = add_trunk(cells);
        // Called directly. No callback has been installed in this test, so the one command counted
        // below comes from here.
        setup_trunk(t);
        std::vector<std::string> sent = sent_bodies();
        // Must stop the test on failure, since the next line reads the first element.
        ASSERT_EQ(sent.size(), 1u) << c.label;
        // The row id exists only once the trunk is created, hence the "{id}" mark in the expected
        // text.
        EXPECT_EQ(sent[0], replace_all(c.xml, "{id}", std::to_string(t))) << c.label;
    }

    // A row id without a row, or a row without a name, sends nothing.
    setup_trunk(trunks.last_row_id() + 1);
    setup_trunk(0);
    // Account and domain are filled in, so the missing name alone holds the command back.
    setup_trunk(add_trunk({{"reg_account", "a"}, {"domain", std::to_string(us)}}));
    // The queue is read once after all three calls; a command from any of them fails the check.
    EXPECT_TRUE(sent_bodies().empty());
}

// Both commands carry nothing but the trunk's id as Name and are composed without a trunks row
// behind them. The second id contains "<" to show that it is escaped like any other value.
TEST_F(TrunkSetup, RemovalAndReregistrationCommands) {
    srv_delete_trunk(str("7"));
    srv_reregister_trunk(str("a<b"));
    std::vector<std::string> sent = sent_bodies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "<sns:DeleteTrunk><Name>7</Name></sns:DeleteTrunk>");
    EXPECT_EQ(sent[1], "<sns:ReregisterTrunk><Name>a&lt;b</Name></sns:ReregisterTrunk>");
}

// Follows three trunks from the start through later edits. The set-up of all trunks must come
// first: the changes below reach the server although the test installs no callback itself.
TEST_F(TrunkSetup, StartSetsUpNamedTrunksAndFollowsChanges) {
    int a = add_trunk({{"name", "a"}, {"status", "200 OK"}, {"minor", "Refresh interval 30 seconds"}});
    // Gets no command at the start for want of a name, but its old status must be cleared all the
    // same.
    int nameless = add_trunk({{"status", "408 Request Timeout"}, {"reg_account", "x"}});
    int c = add_trunk({{"name", "c"}, {"minor", "m"}});

    setup_all_trunks();
    std::vector<std::string> sent = sent_bodies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(element(sent[0], "Name"), std::to_string(a));
    EXPECT_EQ(element(sent[1], "Name"), std::to_string(c));
    // Status and minor describe an earlier registration, so they are expected empty on every row,
    // the nameless one included.
    for (int t : {a, nameless, c}) {
        EXPECT_EQ(S(trunks.get(t, str("status"))), "") << t;
        EXPECT_EQ(S(trunks.get(t, str("minor"))), "") << t;
    }

    // One edit of a row and its effect. An expected value of "SetupTrunk" asks for a set-up
    // command for that row, whatever its other elements; any other text is compared with the whole
    // body.
    struct change {
        const char* label;
        int row;
        const char* column;
        const char* value;
        bool notify;
        std::string expected;   // the one command sent; empty: none
    } changes[] = {
        {"saved with notification: set up again", a, "reg_registrar", "r2", true, "SetupTrunk"},
        {"saved without notification: nothing", a, "reg_registrar", "r3", false, ""},
        {"named now: set up", nameless, "name", "b", true, "SetupTrunk"},
        {"name removed: deleted", c, "name", "", true,
         "<sns:DeleteTrunk><Name>" + std::to_string(c) + "</Name></sns:DeleteTrunk>"},
    };
    // The edits build on each other: the nameless row gains its name here and the third trunk
    // loses its own, so each starts from the state that the start-up left behind.
    for (const change& ch : changes) {
        trunks.set(ch.row, str(ch.column), str(ch.value), true, ch.notify);
        sent = sent_bodies();
        // Leaves the loop round early, as there is no first command to look at.
        if (ch.expected.empty()) {
            EXPECT_TRUE(sent.empty()) << ch.label;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << ch.label;
        if (ch.expected == "SetupTrunk") {
            // Searching backwards from position 0 can match at the very beginning or not at all,
            // which makes this a test for a prefix.
            EXPECT_EQ(sent[0].rfind("<sns:SetupTrunk><Name>", 0), 0u) << ch.label;
            EXPECT_EQ(element(sent[0], "Name"), std::to_string(ch.row)) << ch.label;
        } else {
            EXPECT_EQ(sent[0], ch.expected) << ch.label;
        }
    }

    // The last set-up carried the new registrar.
    trunks.set(a, str("reg_registrar"), str("r4"), true, true);
    sent = sent_bodies();
    ASSERT_EQ(sent.size(), 1u);
    // Proves that the command is composed from the row as it stands after the change: r2 and r3
    // were stored before, and r4 must be the value sent.
    EXPECT_EQ(element(sent[0], "Registrar"), "r4");

    // A deleted row is removed on the server.
    trunks.delete_row(a);
    sent = sent_bodies();
    ASSERT_EQ(sent.size(), 1u);
    // The row can no longer be read at this point; the command needs no more than its id.
    EXPECT_EQ(sent[0], "<sns:DeleteTrunk><Name>" + std::to_string(a) + "</Name></sns:DeleteTrunk>");
}
