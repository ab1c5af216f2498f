#include "trunkcalls/dial_plans.h"

#include <gtest/gtest.h>

#include <string>

#include "config/lookup.h"
#include "trunkcalls/colines.h"
#include "trunkcalls/dialplan_syntax.h"
#include "trunkcalls_fixture.h"
#include "../common/table_support.h"

namespace {

using namespace trunkcalls_test;

struct dial_plans_test : fixture {
    int domain = 0, caller = 0, gw = 0, proxy = 0, plan = 0;
    test_support::marked_log* log = nullptr;

    void SetUp() override {
        fixture::SetUp();
        domain = add_domain("dom");
        caller = add_account(domain, "40");
        users.set(caller, str("param1"), str("X1"), false, false);
        users.set(caller, str("param2"), str("Y1"), false, false);
        users.set(caller, str("param3"), str("Z1"), false, false);
        users.set(caller, str("ani"), str("gw1:5550 4711"), false, false);
        gw = add_trunk(domain, "gw1", "gw");
        proxy = add_trunk(domain, "gw2");
        trunks.set(proxy, str("outbound_proxy"), str("proxy"), false, false);
        plan = add_plan("plan1");
        users.set(caller, str("dial_plan"), dec(plan), false, false);
        log = new test_support::marked_log(false);
        set_log_facility(LOG_APP, true);
    }
    void TearDown() override {
        delete log;
        fixture::TearDown();
    }
    int add_plan(const char* name) {
        int p = dial_plan.create_row(false);
        dial_plan.set(p, str("name"), str(name), false, false);
        dial_plan.set(p, str("domain"), dec(domain), false, false);
        return p;
    }
    int add_entry(int p, const char* preference, const str& trunk, const char* pattern, const char* replacement,
                  const char* cmc = "") {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(p), false, false);
        dial_plan_entry.set(e, str("preference"), str(preference), false, false);
        dial_plan_entry.set(e, str("trunk"), trunk, false, false);
        dial_plan_entry.set(e, str("pattern"), str(pattern), false, false);
        dial_plan_entry.set(e, str("replacement"), str(replacement), false, false);
        dial_plan_entry.set(e, str("cmc"), str(cmc), false, false);
        return e;
    }
    dialplan_result dial(const char* number, int start = dialplan_first_preference, int who = -1, int line = 0,
                         int leg = 0) {
        return dialplan_evaluate(who < 0 ? caller : who, sip_uri(str("sip:") + str(number) + str("@Dom")), line,
                                 start, leg);
    }
    // The line is there with this level.
    void expect_logged(const std::string& text, int level) {
        EXPECT_GE(log->count(text), 1) << text;
        EXPECT_EQ(level_of(text), level) << text;
    }
};

TEST_F(dial_plans_test, choice_of_the_plan) {
    int fallback = add_plan("domain default");
    domains.set(domain, str("default_dialplan"), dec(fallback), false, false);
    add_entry(plan, "1", dec(gw), "5*", "");
    add_entry(fallback, "1", dec(gw), "5*", "9*");

    EXPECT_EQ(S(dial("512").request_uri), "<sip:12@gw;user=phone>");
    // No plan of its own, or one that is gone: the domain's default.
    for (const char* own : {"0", "", "999"}) {
        users.set(caller, str("dial_plan"), str(own), false, false);
        EXPECT_EQ(S(dial("512").request_uri), "<sip:912@gw;user=phone>") << own;
    }
    // A caller without account: the calling leg's trunk decides.
    int other = add_domain("other");
    int other_plan = add_plan("other default");
    domains.set(other, str("default_dialplan"), dec(other_plan), false, false);
    add_entry(other_plan, "1", dec(gw), "5*", "7*");
    int interoffice = add_trunk(other, "office");
    trunks.set(interoffice, str("dialplan"), str("true"), false, false);
    int leg = legs.create_row(false);
    legs.set(leg, str("trunk"), dec(interoffice), false, false);
    EXPECT_EQ(S(dial("512", dialplan_first_preference, 0, 0, leg).request_uri), "<sip:712@gw;user=phone>");
    trunks.set(interoffice, str("dialplan"), str("false"), false, false);
    EXPECT_EQ(S(dial("512", dialplan_first_preference, 0, 0, leg).request_uri), "");
    expect_logged("Trunk office may not be set to use domain dial plan for interoffice call", 5);
    expect_logged("No dial plan available", 5);
    // An account without plan in a domain without default.
    domains.set(domain, str("default_dialplan"), str(), false, false);
    dialplan_result r = dial("512");
    EXPECT_EQ(S(r.request_uri), "");
    EXPECT_EQ(r.trunk, 0);
    expect_logged("No dial plan for user 40 available", 5);
}

TEST_F(dial_plans_test, entries_by_preference_and_retries) {
    add_entry(plan, "20", dec(gw), "5*", "");
    add_entry(plan, "10", dec(gw), "5*", "1*");
    add_entry(plan, "10", dec(proxy), "5*", "2*");
    add_entry(plan, "abc", dec(gw), "6*", "");   // counts as 0: tried first
    add_entry(plan, "-5", str("-"), "5*", "");    // empty replacement: never refuses

    dialplan_result r = dial("512");
    EXPECT_EQ(S(r.request_uri), "<sip:112@gw;user=phone>");
    EXPECT_EQ(r.trunk, gw);
    EXPECT_EQ(r.preference, 10);
    EXPECT_FALSE(r.loopback);
    expect_logged("Dialplan: Evaluating !^6([0-9]*)@.*!sip:\\1@\\r;user=phone!i against 512@dom", 9);
    expect_logged("Dialplan \"plan1\": Match 512@dom to <sip:112@gw;user=phone> on trunk gw1", 5);
    // A retry skips every entry of the preference used before.
    r = dial("512", 10);
    EXPECT_EQ(S(r.request_uri), "<sip:12@gw;user=phone>");
    EXPECT_EQ(r.preference, 20);
    r = dial("512", 20);
    EXPECT_EQ(S(r.request_uri), "");
    EXPECT_EQ(r.trunk, 0);
    EXPECT_EQ(r.preference, 20);
    // Nothing matches: the trunk of the last entry considered stays, so the
    // caller tests the request URI.
    r = dial("777");
    EXPECT_EQ(S(r.request_uri), "");
    EXPECT_EQ(r.trunk, gw);
    EXPECT_EQ(r.preference, dialplan_first_preference);
    // Equal preferences in table order: the first of the two is on gw1.
    dial_plan_entry.clear();
    add_entry(plan, "10", dec(proxy), "5*", "2*");
    add_entry(plan, "10", dec(gw), "5*", "1*");
    EXPECT_EQ(S(dial("512").request_uri), "<sip:212@proxy;user=phone>");
    // A plan without entries.
    dial_plan_entry.clear();
    EXPECT_EQ(S(dial("512").request_uri), "");
}

TEST_F(dial_plans_test, refusal_extension_and_loopback) {
    int other = add_domain("two");
    add_account(domain, "340");
    add_account(other, "712");
    add_entry(plan, "1", str("-"), "900*", "x");
    add_entry(plan, "2", str("+"), "3xx", "\\1");
    add_entry(plan, "3", str("+"), "35x", "");          // empty replacement: never matches
    add_entry(plan, "4", str("*"), "7xx", "");
    add_entry(plan, "5", dec(gw), "*", "");

    dialplan_result r = dial("9001");
    EXPECT_EQ(S(r.request_uri), "");
    EXPECT_EQ(r.trunk, 0);
    expect_logged("Dialplan plan1: 9001@dom is not allowed", 5);

    r = dial("340");
    EXPECT_EQ(S(r.request_uri), "340");
    EXPECT_EQ(r.trunk, 0);
    expect_logged("Dialplan \"plan1\": 340 goes to extension", 5);
    // Not an account: on to the next entries, here the trunk.
    r = dial("341");
    EXPECT_EQ(S(r.request_uri), "<sip:341@gw;user=phone>");
    expect_logged("Dialplan \"plan1\": 341 is not a known user in domain dom", 5);
    EXPECT_EQ(S(dial("355").request_uri), "<sip:355@gw;user=phone>");

    // Try loopback: the account may be in any domain.
    r = dial("712");
    EXPECT_EQ(S(r.request_uri), "<sip:712@two;user=phone>");
    EXPECT_TRUE(r.loopback);
    EXPECT_EQ(r.preference, 4);
    EXPECT_EQ(r.trunk, 0);
    expect_logged("Dialplan \"plan1\": Match 712@dom to <sip:712@two;user=phone> on Try Loopback trunk", 5);
    r = dial("713");
    EXPECT_FALSE(r.loopback);
    EXPECT_EQ(S(r.request_uri), "<sip:713@gw;user=phone>");
    expect_logged("Dialplan \"plan1\": 713@dom not found in the local system for the Try Loopback", 8);
}

TEST_F(dial_plans_test, trunk_variables_and_co_lines) {
    add_entry(plan, "1", dec(gw), "5*", "sip:\\1@\\r;a=\\a;c=\\c;x=\\x;y=\\y;z=\\z");
    add_entry(plan, "2", dec(proxy), "6*", "sip:\\1@\\r;a=\\a;c=\\c");
    trunk_update_colines(gw, str("L1 L2"), str(), domain);
    dialplan_result r = dial("512");
    EXPECT_EQ(S(r.request_uri), "<sip:12@gw;a=5550;c=L1;x=X1;y=Y1;z=Z1>");
    EXPECT_EQ(S(r.coline_name), "L1");
    // r falls back to the outbound proxy; a trunk without lines has no c.
    r = dial("612");
    EXPECT_EQ(S(r.request_uri), "<sip:12@proxy;a=4711;c=>");
    EXPECT_EQ(S(r.coline_name), "");

    // Restricted to a line of gw1: entries of other trunks are skipped.
    int l2 = find_user(domain, str("L2"), false);
    int line = users.get(l2, str("id")).to_int();
    r = dial("612", dialplan_first_preference, -1, line);
    EXPECT_EQ(S(r.request_uri), "");
    expect_logged("Skipping pattern match because CO-line is not available for trunk gw2", 7);
    r = dial("512", dialplan_first_preference, -1, line);
    EXPECT_EQ(S(r.request_uri), "<sip:12@gw;a=5550;c=L2;x=X1;y=Y1;z=Z1>");
    // A line busy with a call is not available either.
    colines.set(line, str("leg"), str("3"), false, false);
    EXPECT_EQ(S(dial("512", dialplan_first_preference, -1, line).request_uri), "");
    expect_logged("Skipping pattern match because CO-line is not available for trunk gw1", 7);
    // The signs take part as usual on a restricted call.
    add_entry(plan, "0", str("-"), "5*", "x");
    r = dial("512", dialplan_first_preference, -1, line);
    EXPECT_EQ(S(r.request_uri), "");
    expect_logged("Dialplan plan1: 512@dom is not allowed", 5);
}

TEST_F(dial_plans_test, bad_entries_degrade_to_no_match) {
    std::string kb(1024, '5');
    add_entry(plan, "1", str("abc"), "5*", "");          // neither a row id nor a sign
    add_entry(plan, "2", str("0"), "5*", "");
    add_entry(plan, "2", str("-7"), "5*", "");
    add_entry(plan, "3", dec(gw), "(5*", "");            // cannot be compiled
    add_entry(plan, "4", dec(gw), kb.c_str(), kb.c_str());
    add_entry(plan, "5", dec(gw), "x!x", "");
    add_entry(plan, "6", str("99"), "5*", "");           // a trunk that was deleted
    dialplan_result r = dial("512");
    EXPECT_EQ(S(r.request_uri), "<sip:12@;user=phone>");
    EXPECT_EQ(r.trunk, 99);
    EXPECT_EQ(r.preference, 6);
    expect_logged("Dialplan \"plan1\": Match 512@dom to <sip:12@;user=phone> on trunk ", 5);
    // The 1 kB entry matches its own number.
    r = dial(kb.c_str());
    EXPECT_EQ(S(r.request_uri), "<sip:" + kb + "@gw;user=phone>");
    // Entries of a deleted plan are not looked at.
    users.set(caller, str("dial_plan"), str("12345"), false, false);
    int stray = add_plan("stray");
    dial_plan.delete_row(stray);
    add_entry(stray, "1", dec(gw), "*", "");
    EXPECT_EQ(S(dial("512").request_uri), "");
}

TEST_F(dial_plans_test, client_matter_code_of_a_number) {
    trunk_update_colines(gw, str("L1"), str(), domain);
    int line = users.get(find_user(domain, str("L1"), false), str("id")).to_int();
    add_entry(plan, "1", dec(proxy), "5*", "", "c");
    add_entry(plan, "2", str("-"), "5*", "x", "p");
    add_entry(plan, "3", str("+"), "6*", "", "c");   // never matches: empty replacement
    add_entry(plan, "-1", dec(gw), "7*", "", "n");
    add_entry(plan, "4", str("*"), "8*", "", "l");
    EXPECT_EQ(S(dialplan_cmc(caller, str("512"), 0)), "c");
    EXPECT_EQ(S(dialplan_cmc(caller, str("sip:512@dom"), 0)), "c");
    // The CO line's trunk filters the trunk entries, not the signs.
    EXPECT_EQ(S(dialplan_cmc(caller, str("512"), line)), "p");
    EXPECT_EQ(S(dialplan_cmc(caller, str("712"), line)), "n");
    EXPECT_EQ(S(dialplan_cmc(caller, str("612"), 0)), "");
    EXPECT_EQ(S(dialplan_cmc(caller, str("812"), line)), "l");
    EXPECT_EQ(S(dialplan_cmc(0, str("512"), 0)), "");
}

TEST(build_request_uri_test, a_number_or_an_address) {
    test_support::scratch_dir dir;
    test_support::reset_tables();
    int d = add_domain("dom");
    struct uri_case {
        const char* text;
        const char* uri;
    } cases[] = {
        {"4711", "sip:4711@dom"},
        {"bob@example.com", "sip:bob@example.com"},
        {"sips:bob@example.com", "sips:bob@example.com"},
    };
    for (const uri_case& c : cases) EXPECT_EQ(S(build_request_uri(str(c.text), d).print()), c.uri) << c.text;
}

}  // namespace

namespace {

using namespace trunkcalls_test;

// Rules are kept by their entry texts: a second evaluation builds the same
// rule as a fresh conversion, and an edited entry applies at once.
TEST_F(dial_plans_test, kept_rules_equal_a_fresh_build_and_follow_edits) {
    int e = add_entry(plan, "1", dec(gw), "5*", "+49*");
    int refuse = add_entry(plan, "2", str("-"), "6*", "+49*");
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(S(dial("512").request_uri), "<sip:+4912@gw;user=phone>");
        dial("612");
        std::string fresh = S(dialplan_rule(dialplan_pattern_to_regex(str("6*")), str("+49*")));
        expect_logged("Dialplan: Evaluating " + fresh + " against 612@dom", 9);
    }
    dial_plan_entry.set(e, str("replacement"), str("0*"), false, false);
    EXPECT_EQ(S(dial("512").request_uri), "<sip:012@gw;user=phone>");
    dial_plan_entry.set(e, str("pattern"), str("5xx"), false, false);
    EXPECT_EQ(S(dial("512").request_uri), "<sip:0512@gw;user=phone>");
    // The same texts on a sign entry keep the replacement as written.
    dial_plan_entry.set(refuse, str("pattern"), str("5xx"), false, false);
    dial_plan_entry.set(refuse, str("replacement"), str("0*"), false, false);
    dial_plan_entry.set(refuse, str("preference"), str("0"), false, false);
    EXPECT_EQ(S(dial("512").request_uri), "");
    expect_logged("Dialplan: Evaluating !^(5[0-9]{2})@.*!0*!i against 512@dom", 9);
}

}  // namespace
