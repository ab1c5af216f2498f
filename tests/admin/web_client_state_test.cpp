// The web console's answers and the fragments posted for it: the watch
// map, the full answer element by element, names and values escaped into
// well-formed XML, calls of the watched extensions, conferences, queues,
// and the extension and call fragments.
#include "admin/web_client_state.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "admin/call_state_xml.h"
#include "admin/state_changes.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/time.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

// Fixture with three extensions in one domain. The domain id is kept as a number for the helpers
// and as text for the table cells and the functions under test.
class web_client_state : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        dd = dec(d);
        a40 = add_account(d, "40");
        a41 = add_account(d, "41");
        a42 = add_account(d, "42");
    }
    // Adds a registration whose date lies ahead of the present time, which makes the account count
    // as registered. The LL is needed: 100 times 1000000000 does not fit into a 32-bit int. The
    // table holds the date as hexadecimal text.
    void register_device(int account) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        rtimestamp expiry(rtimestamp::now().value + 100LL * 1000000000);
        registrations.set(r, str("date"), timestamp((uint64_t)expiry.value).to_hex(), false, false);
    }
    // The start time is fixed so that answers can be compared as whole strings. Id and state stay
    // unset on the call row, which is why the call list below shows them empty.
    int add_call(const char* type, const char* from, const char* to) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("domain"), dd, false, false);
        cobjs.set(c, str("type"), str(type), false, false);
        cobjs.set(c, str("from"), str(from), false, false);
        cobjs.set(c, str("to"), str(to), false, false);
        cobjs.set(c, str("ss"), str("1700000000"), false, false);
        return c;
    }
    // The leg has an id, a trunk and a state of its own, unlike the call row. An answer that shows
    // "leg-id" and 7 must therefore have read the leg.
    int add_leg(int cobj, int account, const char* from, const char* state) {
        int l = legs.create_row(false);
        legs.set(l, str("ref"), dec(cobj), false, false);
        legs.set(l, str("ext"), dec(account), false, false);
        legs.set(l, str("from"), str(from), false, false);
        legs.set(l, str("state"), str(state), false, false);
        legs.set(l, str("id"), str("leg-id"), false, false);
        legs.set(l, str("trunk"), str("7"), false, false);
        return l;
    }
    int d = 0, a40 = 0, a41 = 0, a42 = 0;
    str dd;
};

TEST_F(web_client_state, the_watch_map_matches_patterns_skips_the_user_other_types_and_refusals) {
    // Matches 4* but is a queue, not an extension.
    add_account(d, "43", "acds");
    int other = add_domain("other.example");
    // Matches 4* as well, but belongs to the other domain.
    add_account(other, "44");
    // The blanks around the pattern must not become part of it.
    set_extension(a40, "pacusers", "  4*  ");
    // 42 lets itself be watched by 9* only, which does not cover the watching user 40. As 40
    // itself is skipped, 41 alone remains.
    users.set(a42, str("dialog_subscribe"), str("9*"), false, false);
    watch_map map;
    build_watch_map(d, a40, map, str("pacusers"));
    ASSERT_EQ(map.size(), 1u);
    // The value of an entry is the account id; the key is the name.
    EXPECT_EQ(map.begin()->second, a41);
    // No patterns: the map stays as it was.
    set_extension(a40, "pacusers", "");
    // The map is added to and not cleared first, so a caller who wants a fresh result has to pass
    // an empty one.
    build_watch_map(d, a40, map, str("pacusers"));
    EXPECT_EQ(map.size(), 1u);
}

TEST_F(web_client_state, a_user_without_watch_list_gets_me_only) {
    EXPECT_EQ(S(full_state_answer(a40, dd, str("tok"))),
              "<?xml version=\"1.0\"?>\r\n<resultSet><responseType>full</responseType><responseToken>tok</responseToken>"
              "<me><account>40</account><firstName></firstName><lastName></lastName><doNotDisturb></doNotDisturb>"
              "<voicemail></voicemail><credit></credit><registered>false</registered></me></resultSet>\r\n");
    // With account 0 the "me" part is missing, and with an empty token the responseToken element
    // is left out rather than written empty.
    EXPECT_EQ(S(full_state_answer(0, dd, str())),
              "<?xml version=\"1.0\"?>\r\n<resultSet><responseType>full</responseType></resultSet>\r\n");
}

TEST_F(web_client_state, extensions_with_forwarding_queue_membership_and_escaped_values) {
    set_extension(a40, "pacusers", "41 42");
    // Names and other values are escaped differently: "<" in a name becomes &#60;, in the credit
    // or in a forwarding target &lt;. The line break inside the name is dropped, which joins "&"
    // and "C".
    set_extension(a41, "first_name", "A<b>&\r\nC");
    // Each leading blank turns into &#160;, so the two blanks survive in the answer. The
    // display_name column feeds lastName.
    set_extension(a41, "display_name", "  Lee");
    set_extension(a41, "dnd", "true");
    set_extension(a41, "vm_indicator", "1/2");
    users.set(a41, str("credit"), str("5<"), false, false);
    // The columns map to the answer as cfa to all, cfb to busy and cfd to unregistered, in that
    // order and not in the order in which they are set.
    set_extension(a41, "cfb", "50");
    set_extension(a41, "cfa", "60&");
    set_extension(a41, "cfd", "70");
    register_device(a41);
    int q = add_account(d, "q<1>", "acds");
    // Blank, tab, CR and LF all separate agents. 41 is listed twice but must get a single queue
    // element.
    acds.set(record_of(q), str("agents"), str("41 \t41\r\n 42"), false, false);
    std::string full = S(full_state_answer(a40, dd, str("t")));
    EXPECT_NE(full.find("<extensions><extension><account>41</account><firstName>A&#60;b&#62;&#38;C</firstName>"
                        "<lastName>&#160;&#160;Lee</lastName><doNotDisturb>true</doNotDisturb><voicemail>1/2</voicemail>"
                        "<credit>5&lt;</credit><registered>true</registered><forward><all>60&amp;</all><busy>50</busy>"
                        "<unregistered>70</unregistered></forward><acd><queue>q&lt;1&gt;</queue></acd></extension>"
                        "<extension><account>42</account>"),
              std::string::npos)
        << full;
    // 42: no forwarding, in the queue too.
    EXPECT_NE(full.find("<registered>false</registered><acd><queue>q&lt;1&gt;</queue></acd></extension></extensions>"),
              std::string::npos)
        << full;
    // Without forwarding and queue the element ends at registered.
    acds.set(record_of(q), str("agents"), str(), false, false);
    // Takes a map built by hand, so the result does not depend on anybody's watch list.
    EXPECT_EQ(S(extensions_xml(dd, watch_map{{str("42"), a42}}, false)),
              "<extension><account>42</account><firstName></firstName><lastName></lastName><doNotDisturb>"
              "</doNotDisturb><voicemail></voicemail><credit></credit><registered>false</registered></extension>");
}

// Unlike the extensions, rooms and queues are looked up by the exact words of the list.
TEST_F(web_client_state, conferences_and_queues_follow_literal_names_of_the_watch_list) {
    int room = add_account(d, "800", "conferences");
    conferences.set(record_of(room), str("name"), str("Board & Co"), false, false);
    conferences.set(record_of(room), str("type"), str("scheduled"), false, false);
    int q = add_account(d, "500", "acds");
    // As a pattern, 5* would match 500 a second time; as a literal name it matches no account, and
    // neither does "nobody".
    set_extension(a40, "pacusers", "800 500 5* nobody");
    int c = add_call("conference", "<sip:41@pbx.example>", "<sip:800@pbx.example>");
    // The host is written with capitals here and expected in lower case; the display name in the
    // next leg is dropped.
    add_leg(c, a41, "<sip:41@Pbx.Example>", "connected");
    add_leg(c, a42, "\"x\" <sip:42@pbx.example>", "connected");
    EXPECT_EQ(S(conferences_xml(dd, a40)),
              "<conferences><conference><account>800</account><displayName>Board &amp; Co</displayName>"
              "<type>scheduled</type><list><participant>41@pbx.example</participant>"
              "<participant>42@pbx.example</participant></list></conference></conferences>");
    // A queue without agents and callers is its account alone.
    EXPECT_EQ(S(queues_xml(dd, a40)), "<queues><queue><account>500</account></queue></queues>");
    acds.set(record_of(q), str("agents"), str("41"), false, false);
    // Do-not-disturb set on the extension shows up as the agent's status in the queue.
    set_extension(a41, "dnd", "true");
    EXPECT_EQ(S(queues_xml(dd, a40)),
              "<queues><queue><account>500</account><agents><agent><account>41</account><status>dnd</status></agent>"
              "</agents></queue></queues>");
    // Without an account the result is empty text, with no empty wrapper element around it.
    EXPECT_EQ(S(conferences_xml(dd, 0)), "");
    EXPECT_EQ(S(queues_xml(dd, 0)), "");
}

TEST_F(web_client_state, calls_of_watched_extensions_and_the_posted_call_fragment) {
    int c = add_call("", "\"A\" <sip:41@pbx.example>", "<sip:42@pbx.example>");
    int leg = add_leg(c, a41, "<sip:41@pbx.example>", "alerting");
    // Neither party is watched, so this call must be missing from the list.
    add_call("", "<sip:90@pbx.example>", "<sip:91@pbx.example>");
    // Watching one party is enough: 42 is the called side, and the call is listed.
    watch_map map{{str("42"), a42}};
    EXPECT_EQ(S(calls_xml(dd, map)),
              "<Calls><Call><id></id><type></type><to>42</to><from>41</from><state></state><start>1700000000</start>"
              "<trunk></trunk><display>yes</display></Call></Calls>");
    // 40 takes no part in a call, and then even the Calls element is left out.
    EXPECT_EQ(S(calls_xml(dd, watch_map{{str("40"), a40}})), "");
    // The account placed the call: from is its own name.
    EXPECT_EQ(S(call_state_xml(a41, c, leg, true)),
              "<Call><id>leg-id</id><type></type><to>42</to><from>41</from><state>alerting</state>"
              "<start>1700000000</start><trunk>7</trunk><display>yes</display></Call>");
    // Seen from the called account, to and from stay the same; they describe the call and not the
    // viewer.
    EXPECT_NE(S(call_state_xml(a42, c, leg, false)).find("<to>42</to><from>41</from><state>alerting</state>"),
              std::string::npos);
    EXPECT_EQ(S(address_user_part(str("sip:41@x"))), "41");
    EXPECT_EQ(S(address_user_part(str("41@x"))), "");
    // Colons after the scheme are skipped and the user part ends at the next colon, so
    // "sip::41:x@y" gives 41. Without the scheme, as in the line before, there is no user part.
    EXPECT_EQ(S(address_user_part(str("sip::41:x@y"))), "41");
}

TEST_F(web_client_state, the_extension_fragment_only_for_its_columns_and_extensions) {
    // Column names are compared with their case: REGISTER gives a fragment, register in the next
    // list does not.
    for (const char* column : {"dnd", "cfa", "cfb", "cfn", "cfn_timeout", "REGISTER"})
        EXPECT_EQ(S(extension_state_xml(a40, str(column))).rfind("<extension><account>40</account>", 0), 0u) << column;
    for (const char* column : {"cfr", "register", "", "first_name"})
        EXPECT_EQ(S(extension_state_xml(a40, str(column))), "") << column;
    int q = add_account(d, "43", "acds");
    // The column is a valid one, but the account is a queue and not an extension.
    EXPECT_EQ(S(extension_state_xml(q, str("dnd"))), "");
}

}  // namespace

// The fixture's unnamed namespace is already closed, but its names stay visible to the end of the
// same source file.
TEST_F(web_client_state, the_agent_list_names_the_queues_of_the_domain_only) {
    int other = add_domain("other.example");
    int q1 = add_account(d, "501", "acds");
    add_account(d, "502", "hunts");
    int q_other = add_account(other, "503", "acds");
    int q2 = add_account(d, "504", "acds");
    // All three queues list the same agent name, so nothing but the domain can keep 503 apart from
    // 501 and 504.
    for (int q : {q1, q_other, q2}) acds.set(record_of(q), str("agents"), str("41"), false, false);
    struct {
        int domain;
        const char* name;
        const char* expected;
    } cases[] = {
        {d, "41", "<acd><queue>501</queue><queue>504</queue></acd>"},
        {other, "41", "<acd><queue>503</queue></acd>"},
        {d, "42", ""},
    };
    // A name that is in no queue gives empty text rather than an empty acd element.
    for (auto& c : cases) EXPECT_EQ(S(acd_membership_xml(dec(c.domain), str(c.name))), c.expected) << c.name;
}
