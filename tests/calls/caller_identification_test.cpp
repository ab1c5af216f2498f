// Who calls and whom: the identification steps of an incoming call.
#include <gtest/gtest.h>

#include "calls/caller_identification.h"
#include "incoming_fixture.h"
#include "sip/address.h"

using namespace incoming_fixture;

namespace {

// Feeds hand-built dialog state queries to identify_incoming_call and checks the incoming_identity
// it fills: caller, callee, trunk, numbers, rewritten addresses and destination. SetUp builds two
// domains, two extensions and a hunt account; the event helper turns three addresses and a trunk
// id into a query; the tests then add the trunks, aliases or settings their rule needs before they
// make the call. Where a step also answers on the link or writes a log line, the test reads the
// sent commands or a facility_log that was opened before the call.
class identification_test : public incoming_fixture::incoming_test_base {
protected:
    void SetUp() override {
        incoming_fixture::incoming_test_base::SetUp();
        // The domains come first because the accounts need their row ids. Their differing codes
        // matter below: under 49 and 30 the national number 030777888 loses its leading 0 and
        // becomes +4930777888.
        d = add_domain("pbx.example", "49", "30");
        other = add_domain("other.example", "1", "212");
        a201 = add_account(d, "201");
        a202 = add_account(d, "202");
        // Filed under hunts, account 300 can be found by its address but is no extension, which is
        // the difference the refusal test relies on.
        hunt = add_account(d, "300", "hunts");
    }
    // The trunk travels as text, as it does in the query, and the empty default means a call
    // without a trunk. Call id 5 is the one the tests expect back in the commands.
    dialog_state_query event(const char* from, const char* to, const char* uri, const char* trunk = "") {
        dialog_state_query e;
        e.call_id = "5";
        e.sip_id = "abc@host";
        e.from = from;
        e.to = to;
        e.uri = uri;
        e.trunk = trunk;
        e.transport = "udp:192.0.2.7:5060";
        return e;
    }
    // An id of 0 stands for no row; the tests compare caller, callee and trunk with 0 where
    // nothing may be identified.
    int d = 0, other = 0, a201 = 0, a202 = 0, hunt = 0;
};

// Compares by the user part alone, so that host, display name and parameters such as user=phone do
// not disturb the check.
std::string user_of(const str& address) { return S(sip_address(address).uri().get_user()); }

}  // namespace

TEST_F(identification_test, identity_names_the_caller_before_from) {
    dialog_state_query e = event("<sip:202@pbx.example>", "<sip:201@pbx.example>", "sip:201@pbx.example");
    // From names 202 and the identity names 201, both existing extensions, so a caller of a201 can
    // only come from the identity.
    e.identity = "<sip:201@pbx.example>";
    incoming_identity id;
    ASSERT_TRUE(identify_incoming_call(e, id));
    EXPECT_EQ(id.caller, a201);
    EXPECT_EQ(id.callee, a201);
}

TEST_F(identification_test, non_extension_caller_without_trunk_is_refused) {
    facility_log log(LOG_APP, 4);
    incoming_identity id;
    EXPECT_FALSE(identify_incoming_call(event("<sip:300@pbx.example>", "<sip:201@pbx.example>", "sip:201@pbx.example"), id));
    EXPECT_EQ(log.count("Call from account 300: Not an extension"), 1);
    // The refusal must also reach the link, as exactly one state command that carries the call id
    // of the query.
    auto s = commands(sent(), "SetDialogState");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["CallID"], "5");
    EXPECT_EQ(s[0]["StateCode"], "404");
    EXPECT_EQ(s[0]["StateReason"], "Not Found");
    EXPECT_EQ(s[0]["PlayFile"], "");
}

TEST_F(identification_test, refusal_line_facility_and_level) {
    // The line belongs to level 5: a log set to 5 takes it, one set to 4 drops it. The call is
    // refused both times, as the level affects only the log.
    for (int level : {5, 4}) {
        facility_log log(LOG_GENERAL, level);
        incoming_identity id;
        EXPECT_FALSE(identify_incoming_call(event("<sip:9@nowhere.example>", "<sip:201@pbx.example>", "sip:201@pbx.example"), id));
        EXPECT_EQ(log.count("Received incoming call without trunk information and user has not been found"),
                  level == 5 ? 1 : 0);
    }
}

TEST_F(identification_test, trunk_with_associated_addresses_wins_over_the_extension) {
    // The associated address equals the one in the transport of the query. From names extension
    // 201, yet the trunk must be taken and the caller left at 0.
    int t = add_trunk(d, "carrier", {{"aadr", "192.0.2.7"}});
    incoming_identity id;
    ASSERT_TRUE(identify_incoming_call(event("<sip:201@pbx.example>", "<sip:202@pbx.example>", "sip:202@pbx.example",
                                             std::to_string(t).c_str()), id));
    EXPECT_EQ(id.caller, 0);
    EXPECT_EQ(id.trunk, t);
    // With the address list emptied the same trunk no longer wins, and the same From is now read
    // as extension 201.
    trunks.set(t, str("aadr"), str(), false, false);
    ASSERT_TRUE(identify_incoming_call(event("<sip:201@pbx.example>", "<sip:202@pbx.example>", "sip:202@pbx.example",
                                             std::to_string(t).c_str()), id));
    EXPECT_EQ(id.caller, a201);
    // The identity object is reused, so this also requires that the trunk id of the first call is
    // overwritten and not left standing.
    EXPECT_EQ(id.trunk, 0);
}

TEST_F(identification_test, hot_desking_except_emergency_and_the_code) {
    int a105 = add_account(d, "105");
    int a300x = add_account(d, "310");
    // The cfr value ties account 310 to 105: a call that arrives as from 105 then counts as a call
    // from 310.
    set_ext(a300x, "cfr", "105");
    domains.set(d, str("e911"), str("112 110"), false, false);
    domains.set(d, str("code_cfr"), str("*99"), false, false);
    // Only the To address changes from row to row; From and request URI stay fixed. A different
    // caller is therefore decided by the called number alone.
    struct {
        const char* to;
        int caller;
    } cases[] = {
        {"<sip:202@pbx.example>", a300x},
        {"<sip:112@pbx.example>", a105},
        {"<sip:110@pbx.example>", a105},
        {"<sip:*99@pbx.example>", a105},
        {"<sip:112@other.example>", a300x},   // another domain's number is no emergency here
    };
    for (const auto& c : cases) {
        incoming_identity id;
        ASSERT_TRUE(identify_incoming_call(event("<sip:105@pbx.example>", c.to, "sip:x@pbx.example"), id)) << c.to;
        EXPECT_EQ(id.caller, c.caller) << c.to;
    }
}

TEST_F(identification_test, trunk_number_styles) {
    int nanpa = add_trunk(d, "us", {{"glob", "nanpa"}});
    int noplus = add_trunk(d, "np", {{"glob", "noplus"}});
    int notel = add_trunk(d, "nt", {{"tel", "false"}});
    {
        facility_log log(LOG_GENERAL, 8);
        incoming_identity id;
        // The trunk lies in a domain with country code 49, but the nanpa style replaces it by 1
        // and drops the area code: the ten digits 2125551234 become +12125551234.
        ASSERT_TRUE(identify_incoming_call(event("<sip:2125551234@gw>", "<sip:201@gw>", "sip:201@gw",
                                                 std::to_string(nanpa).c_str()), id));
        EXPECT_EQ(log.count("Trunk us@pbx.example has country code 1, area code not set"), 1);
        EXPECT_EQ(id.caller_number, "+12125551234");
    }
    {
        facility_log log(LOG_GENERAL, 8);
        int bare = add_trunk(0, "bare");
        incoming_identity id;
        // The result is not checked, as only the log line matters here. A trunk outside any domain
        // has an empty part after the at sign and no codes to inherit.
        identify_incoming_call(event("<sip:1@gw>", "<sip:2@gw>", "sip:2@gw", std::to_string(bare).c_str()), id);
        EXPECT_EQ(log.count("Trunk bare@ has country code not set, area code not set"), 1);
    }
    {
        incoming_identity id;
        ASSERT_TRUE(identify_incoming_call(event("<sip:4930777888@gw>", "<sip:201@gw>", "sip:201@gw",
                                                 std::to_string(noplus).c_str()), id));
        // The number is completed with a plus for the identity, while the From address keeps the
        // digits as the trunk sent them.
        EXPECT_EQ(id.caller_number, "+4930777888");
        EXPECT_EQ(user_of(id.from), "4930777888");   // the From keeps its user part
    }
    {
        incoming_identity id;
        ASSERT_TRUE(identify_incoming_call(event("<sip:030777888@gw>", "<sip:201@gw>", "sip:201@gw",
                                                 std::to_string(notel).c_str()), id));
        // find gives -1 when the text is absent. With tel set to false, From and To go without
        // user=phone, but the request URI still carries it.
        EXPECT_EQ(id.from.find("user=phone"), -1) << S(id.from);
        EXPECT_EQ(id.to.find("user=phone"), -1) << S(id.to);
        EXPECT_GE(id.uri.find("user=phone"), 0) << S(id.uri);
        EXPECT_EQ(id.caller_number, "+4930777888");
        // The host gw of the request is replaced by the domain of the trunk.
        EXPECT_EQ(sip_uri(id.uri).get_host(), "pbx.example");
    }
    {
        incoming_identity id;
        ASSERT_TRUE(identify_incoming_call(event("<sip:030777888@gw>", "<sip:201@gw>", "sip:201@gw",
                                                 std::to_string(nanpa).c_str()), id));
        // The counterpart to the trunk with tel set to false: without that setting From does get
        // user=phone.
        EXPECT_GE(id.from.find("user=phone"), 0) << S(id.from);
    }
}

TEST_F(identification_test, trunk_credentials_and_from_user) {
    // The first trunk has both a reg_user and a reg_account, and the user wins. The second has
    // only the account, which then serves as the user name.
    int t1 = add_trunk(d, "t1", {{"reg_user", "u1"}, {"reg_account", "acc1"}, {"reg_pass", "p1"}});
    int t2 = add_trunk(d, "t2", {{"reg_account", "acc2"}, {"reg_pass", "p2"}, {"from_user", "202"}});
    incoming_identity id;
    ASSERT_TRUE(identify_incoming_call(event("<sip:1@gw>", "<sip:201@gw>", "sip:201@gw", std::to_string(t1).c_str()), id));
    auto c = commands(sent(), "SetDialogCredentials");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]["CallID"], "5");
    EXPECT_EQ(c[0]["Username"], "u1");
    EXPECT_EQ(c[0]["Password"], "p1");
    EXPECT_EQ(id.diversion_reason, "");

    // Opened between the two calls, so the count covers the second one alone.
    facility_log log(LOG_TRUNK, 8);
    ASSERT_TRUE(identify_incoming_call(event("<sip:1@gw>", "<sip:201@gw>", "sip:201@gw", std::to_string(t2).c_str()), id));
    // One command again, not two: sent() hands over only what was queued since it was last read.
    c = commands(sent(), "SetDialogCredentials");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]["Username"], "acc2");
    EXPECT_EQ(log.count("Trunk: Changing the user to 202"), 1);
    // from_user 202 replaces the user 1 of the From address, so the caller becomes an extension
    // and the call is marked as diverted.
    EXPECT_EQ(id.caller, a202);
    EXPECT_EQ(id.diversion_reason, "unconditional");
}

TEST_F(identification_test, callee_by_global_alias) {
    int g = add_account(other, "+4930999");
    incoming_identity id;
    // No domain far.example was added, so the callee can be found only by its number. The callee
    // domain has to follow the account, which lives in the other domain.
    ASSERT_TRUE(identify_incoming_call(event("<sip:1@pbx.example>", "<sip:+4930999@far.example;user=phone>",
                                             "sip:+4930999@far.example", "lo"), id));
    EXPECT_EQ(id.callee, g);
    EXPECT_EQ(id.callee_domain, other);
    // Without user=phone the number is no global alias.
    ASSERT_TRUE(identify_incoming_call(event("<sip:1@pbx.example>", "<sip:+4930999@far.example>",
                                             "sip:+4930999@far.example", "lo"), id));
    EXPECT_EQ(id.callee, 0);
}

TEST_F(identification_test, emergency_number_is_no_local_account) {
    add_account(d, "112");
    // Leading and doubled blanks in the list must not keep 112 from being recognised as an
    // emergency number, although an account of that name exists.
    domains.set(d, str("e911"), str("  112  110"), false, false);
    facility_log log(LOG_APP, 3);
    incoming_identity id;
    ASSERT_TRUE(identify_incoming_call(event("<sip:201@pbx.example>", "<sip:112@pbx.example>", "sip:112@pbx.example"), id));
    EXPECT_EQ(id.callee, 0);
    EXPECT_EQ(log.count("Calling user 112 conflicts with emergency number"), 1);
    // With the same settings an ordinary extension is still found, so the list blocks only its own
    // numbers.
    ASSERT_TRUE(identify_incoming_call(event("<sip:201@pbx.example>", "<sip:202@pbx.example>", "sip:202@pbx.example"), id));
    EXPECT_EQ(id.callee, a202);
}

TEST_F(identification_test, trunk_destination_rules) {
    int a500 = add_account(d, "500");
    int sips_target = add_account(d, "+4930555");
    // A rule reads !pattern!replacement!flags!fallback. In the second row 030202 is first made
    // +4930202, the pattern captures 202 and \1 yields extension 202. With the flag t the same
    // rule works on 030201 from To and yields 201 instead. In the last row To names a real
    // extension, but without the flag it is not consulted, so the callee stays 0.
    struct {
        const char* rules;
        const char* to;
        const char* uri;
        int callee;
        const char* scheme;
        bool kept;   // the destination stays
    } cases[] = {
        // A plain first word takes every call; later words are never tried.
        {"500 !^(.*)$!202!", "<sip:1@gw>", "sip:201@gw", a500, "sip", true},
        // A rule on the request URI (its global form).
        {"!^\\+4930(2..)$!\\1!", "<sip:1@gw>", "sip:030202@gw", a202, "sip", true},
        // "t": the number comes from the To header as received.
        {"!^\\+4930(2..)$!\\1!t", "<sip:030201@gw>", "sip:030202@gw", a201, "sip", true},
        // "s": a sips destination.
        {"!^(.*)$!\\1!s", "<sip:1@gw>", "sip:+4930555@gw", sips_target, "sips", true},
        // No account for the rewritten number: the fallback of the fourth field.
        {"!^(.*)$!9\\1!x!202", "<sip:1@gw>", "sip:777@gw", a202, "sip", true},
        // An empty flag field is skipped: the fallback sits in the third field.
        {"!^(.*)$!9\\1!!202", "<sip:1@gw>", "sip:777@gw", 0, "", false},
        // No rule matches: the request URI's number in the trunk's domain.
        {"!^5(.*)$!\\1!", "<sip:1@gw>", "sip:201@gw", a201, "sip", true},
        {"", "<sip:201@pbx.example>", "sip:999@gw", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        // Each round adds another trunk of the same name; the query picks it by row id, so earlier
        // ones do not interfere.
        int t = add_trunk(d, "rules", {{"dial_extension", c.rules}});
        incoming_identity id;
        ASSERT_TRUE(identify_incoming_call(event("<sip:1@gw>", c.to, c.uri, std::to_string(t).c_str()), id));
        EXPECT_EQ(id.callee, c.callee);
        EXPECT_EQ(!id.destination.is_empty(), c.kept);
        // A dropped destination has no scheme to compare.
        if (c.kept) {
            EXPECT_EQ(id.destination.get_scheme(), c.scheme);
        }
        if (c.callee) {
            EXPECT_EQ(id.callee_domain, d);
        }
    }
}

TEST_F(identification_test, unidentified_trunk_destination) {
    int t = add_trunk(d, "gw1", {{"global", "true"}});
    for (int level : {5, 4}) {
        facility_log log(LOG_SIP, level);
        incoming_identity id;
        ASSERT_TRUE(identify_incoming_call(event("<sip:1@gw>", "<sip:1@gw>", "sip:999@gw", std::to_string(t).c_str()), id));
        EXPECT_EQ(log.count("Global trunk gw1@pbx.example could not identify user for 999"), level == 5 ? 1 : 0);
        EXPECT_TRUE(id.destination.is_empty());
    }
    // Clearing global changes the first word of the log line. Setting dialplan keeps the
    // destination 999 although no user was found; in the rules test a trunk with neither setting
    // loses it.
    trunks.set(t, str("dialplan"), str("true"), false, false);
    trunks.set(t, str("global"), str(), false, false);
    facility_log log(LOG_SIP, 5);
    incoming_identity id;
    ASSERT_TRUE(identify_incoming_call(event("<sip:1@gw>", "<sip:1@gw>", "sip:999@gw", std::to_string(t).c_str()), id));
    EXPECT_EQ(log.count("Domain trunk gw1@pbx.example could not identify user for 999"), 1);
    EXPECT_EQ(id.destination.get_user(), "999");
}

TEST_F(identification_test, epid_first) {
    int t = add_trunk(d, "e", {{"use_epid", "true"}});
    // No account is named 4711; it is only the epid of 202, so the match must come from that
    // column.
    users.set(a202, str("epid"), str("4711"), false, false);
    incoming_identity id;
    ASSERT_TRUE(identify_incoming_call(event("<sip:1@gw>", "<sip:1@gw>", "sip:4711@gw", std::to_string(t).c_str()), id));
    EXPECT_EQ(id.callee, a202);
}

TEST_F(identification_test, trunk_values_that_name_no_trunk) {
    // Not a number, negative, digits with a trailing letter, and a value too large for 32 bits:
    // each counts as no trunk, and the unknown caller is refused.
    for (const char* trunk : {"abc", "-1", "1x", "99999999999"}) {
        incoming_identity id;
        EXPECT_FALSE(identify_incoming_call(event("<sip:9@nowhere>", "<sip:201@pbx.example>", "sip:201@pbx.example",
                                                  trunk), id)) << trunk;
        EXPECT_EQ(id.trunk, 0) << trunk;
    }
}

TEST_F(identification_test, literal_host) {
    // Case is kept, while port, parameters, headers and the brackets of an IPv6 address are cut
    // off. In the third row the semicolon stands before the at sign and so belongs to the user,
    // not to the host.
    struct {
        const char* uri;
        const char* host;
    } cases[] = {
        {"sip:201@PBX.Example", "PBX.Example"}, {"sip:201@Host:5070;transport=tcp", "Host"},
        {"sips:a;b=c@Host.X?h=v", "Host.X"},    {"sip:[2001:DB8::1]:5060", "2001:DB8::1"},
        {"sip:Host", "Host"},                   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(S(literal_uri_host(sip_uri(c.uri))), c.host) << c.uri;
}
