// Dialling numbers out: the dial plan's choice placed on a trunk, looped
// back, or rung on a local extension; rates and credit; CO lines and the
// failover to the next entry; the least trunk-access handler.
#include "trunkcalls/trunk_calls.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "calls/call_objects.h"
#include "config/identity.h"
#include "config/translation.h"
#include "config/web_pages.h"
#include "messaging/system_email.h"
#include "config/ringtone_entries.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/extcall.h"

using namespace routing_fixture;

namespace {

using values = std::map<std::string, std::string>;

// Gives a call object whose caller is extension 201, one SIP trunk and a dial plan without
// entries. A test adds entries, dials, and reads the outcome in three places: the commands that
// sent() hands over, the columns of the new leg, and the return code. sent() also empties the
// queue, so it has to be called between two dials where the next check counts commands.
class trunk_calls_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        // The failover mail's texts come from the stored dictionary.
        register_stored_files();
        load_dictionary();
        take_system_email_outbox();
        set_setting(s_email_list_performance, str("admin@example.com"), false);
        cobjs.set(call, str("id"), str("abc@host"), false, false);
        cobjs.set(call, str("type"), str("extcall"), false, false);
        cobjs.set(call, str("iu"), dec(a201), false, false);
        carrier = incoming_fixture::add_trunk(d, "carrier",
                                              {{"reg_registrar", "gw.example:5080"},
                                               {"reg_user", "u1"},
                                               {"reg_pass", "p1"},
                                               {"codecs", "pcmu"}});
        plan = dial_plan.create_row(false);
        dial_plan.set(plan, str("name"), str("plan"), false, false);
        // The plan is found through the account that dials, so a test that dials for another
        // account has to set this column there too.
        users.set(a201, str("dial_plan"), dec(plan), false, false);
    }
    // The id column holds the plan the entry belongs to, not the entry's own row. The trunk is
    // text because it is not always a row id: * loops the call back into this system, + rings a
    // local extension and - refuses the number.
    int entry(const char* preference, const str& trunk, const char* pattern, const char* replacement) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(plan), false, false);
        dial_plan_entry.set(e, str("preference"), str(preference), false, false);
        dial_plan_entry.set(e, str("trunk"), trunk, false, false);
        dial_plan_entry.set(e, str("pattern"), str(pattern), false, false);
        dial_plan_entry.set(e, str("replacement"), str(replacement), false, false);
        return e;
    }
    // Returns the code of cobj_dial_number: 0 for a call that was started, 1 when it is refused or
    // nothing matches, 2 without a rate, 3 without enough credit, 4 when no line or extension can
    // be had, 5 when the call object went to routing. out_leg starts at -1, so a 0 found there
    // later was written by the function.
    int dial(const std::string& number, const char* confirm = "", int start = dialplan_first_preference) {
        out_leg = -1;
        return cobj_dial_number(out_leg, call, primary, a201, B(number), str(confirm), start);
    }
    void trunk_cell(int trunk, const char* column, const char* value) {
        trunks.set(trunk, str(column), str(value), false, false);
    }
    std::string leg_col(int leg, const char* column) { return S(legs.get(leg, str(column))); }
    // Empties the outbox, including mails whose subject does not match, so a second call sees only
    // newer mails.
    std::vector<system_email> mails_with(const std::string& subject_part) {
        std::vector<system_email> out;
        for (const system_email& m : take_system_email_outbox())
            if (S(m.subject).find(subject_part) != std::string::npos) out.push_back(m);
        return out;
    }
    int carrier = 0, plan = 0, out_leg = 0;
};

TEST_F(trunk_calls_test, trunk_call_start_dialog_and_leg_columns) {
    entry("10", dec(carrier), "*", "");
    ASSERT_EQ(dial("9785550100"), 0);
    ASSERT_GT(out_leg, 0);
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    values& v = starts[0];
    EXPECT_EQ(v["CallID"], leg_col(out_leg, "cid"));
    EXPECT_EQ(v["URI"], "<sip:9785550100@gw.example:5080;user=phone>");
    EXPECT_EQ(v["To"], "<sip:9785550100@gw.example:5080;user=phone>");
    EXPECT_EQ(v["From"], "\"Al\" <sip:201@pbx.example;user=phone>;tag=a1");
    EXPECT_EQ(v["Trunk"], S(dec(carrier)));
    EXPECT_EQ(v["OtherSide"], "5");
    EXPECT_EQ(v["Username"], "u1");
    EXPECT_EQ(v["Password"], "p1");
    EXPECT_EQ(v["Codec"], "pcmu");
    EXPECT_EQ(v["CodecLock"], "true");
    EXPECT_EQ(v["AnalyseDTMF"], "false");
    EXPECT_EQ(v["OutboundProxy"], "");
    // count adds nothing, whereas v[...] would create a missing name with an empty value. A name
    // tested here must therefore not be read through v[...] first.
    for (const char* absent : {"CLIP", "Diversion", "AcceptRedirect", "Secure", "Registration", "PrivacyStyle"})
        EXPECT_EQ(v.count(absent), 0u) << absent;

    // prio keeps the preference of the entry used, which a later failover needs to go on after it.
    // cp, cd and cc are empty because this trunk has no rates.
    const std::map<std::string, std::string> columns = {
        {"trunk", S(dec(carrier))}, {"cu", S(dec(a201))}, {"cr", "+19785550100"}, {"cp", ""},
        {"cd", ""},                 {"cc", ""},           {"inbound", "false"},   {"symbol", ""},
        {"prio", "10"},             {"number", "9785550100"}, {"type", "trunk"}, {"to", v["To"]},
        {"from", v["From"]}};
    for (auto& [column, value] : columns) EXPECT_EQ(leg_col(out_leg, column.c_str()), value) << column;
    EXPECT_EQ(legs.get(out_leg, str("ref")).to_int(), call);
}

// The host of a dialled SIP address is dropped and +19785550100 is brought to the same local form
// as the bare digits, so the three give one URI and one cr. The number column still keeps what was
// dialled.
TEST_F(trunk_calls_test, sip_uri_and_bare_digits_dial_alike) {
    entry("10", dec(carrier), "*", "");
    std::vector<std::string> uris, crs;
    for (const char* number : {"9785550100", "sip:9785550100@elsewhere.example", "sip:+19785550100@pbx.example"}) {
        ASSERT_EQ(dial(number), 0) << number;
        uris.push_back(commands(sent(), "StartDialog").at(0)["URI"]);
        crs.push_back(leg_col(out_leg, "cr"));
        EXPECT_EQ(leg_col(out_leg, "number"), number);
    }
    for (size_t i = 1; i < uris.size(); i++) {
        EXPECT_EQ(uris[i], uris[0]);
        EXPECT_EQ(crs[i], crs[0]);
    }
}

// Each row sets a few cells on the trunk, the call object, the extension or the caller's leg,
// dials once and clears them again. Some rows show a precedence: to=msum suppresses a diversion,
// and a trusted trunk leaves out Secure although the caller's leg has sec set. The codec lock goes
// off for the value false, while another word such as no leaves it on. An empty reg_user falls
// back to reg_account.
TEST_F(trunk_calls_test, start_dialog_by_trunk_and_call_settings) {
    entry("10", dec(carrier), "*", "");
    struct row {
        const char* name;
        std::map<std::string, std::string> trunk, cobj, ext, leg;
        const char* confirm;
        std::map<std::string, std::string> expected;  // "-" for an absent element
    };
    const row rows[] = {
        {"diversion", {}, {{"diversion", "<sip:300@pbx.example>"}}, {}, {}, "",
         {{"Diversion", "<sip:300@pbx.example>"}}},
        {"msum drops diversion", {{"to", "msum"}}, {{"diversion", "<sip:300@pbx.example>"}}, {}, {}, "",
         {{"Diversion", "-"}}},
        {"redirect", {{"redirect", "true"}}, {}, {}, {}, "", {{"AcceptRedirect", "true"}}},
        {"codec lock off", {{"codec_lock", "false"}}, {}, {}, {}, "", {{"CodecLock", "false"}}},
        {"codec lock other", {{"codec_lock", "no"}}, {}, {}, {}, "", {{"CodecLock", "true"}}},
        {"confirmation", {}, {}, {}, {}, "1", {{"AnalyseDTMF", "true"}}},
        {"clip of the call", {}, {{"clip", "true"}}, {}, {}, "", {{"CLIP", "true"}}},
        {"block_cid", {}, {}, {{"block_cid", "true"}}, {}, "", {{"CLIP", "true"}}},
        {"secure", {}, {}, {}, {{"sec", "true"}}, "", {{"Secure", "true"}}},
        {"trusted trunk", {{"trusted", "true"}}, {}, {}, {{"sec", "true"}}, "", {{"Secure", "-"}}},
        {"privacy and proxy", {{"privacy", "rfc3325"}, {"outbound_proxy", "proxy.example"}}, {}, {}, {}, "",
         {{"PrivacyStyle", "rfc3325"}, {"OutboundProxy", "sip:proxy.example"}}},
        {"account as user", {{"reg_user", ""}, {"reg_account", "acct"}}, {}, {}, {}, "",
         {{"Username", "acct"}, {"Identity", "<sip:acct@gw.example:5080>"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (auto& [k, v] : r.trunk) trunks.set(carrier, B(k), B(v), false, false);
        for (auto& [k, v] : r.cobj) cobjs.set(call, B(k), B(v), false, false);
        for (auto& [k, v] : r.ext) set_ext(a201, k.c_str(), v.c_str());
        for (auto& [k, v] : r.leg) legs.set(primary, B(k), B(v), false, false);
        facility_log log(LOG_APP, 5);
        ASSERT_EQ(dial("9785550100", r.confirm), 0);
        values v = commands(sent(), "StartDialog").at(0);
        for (auto& [k, e] : r.expected) {
            if (e == "-")
                EXPECT_EQ(v.count(k), 0u) << k;
            else
                EXPECT_EQ(v[k], e) << k;
        }
        EXPECT_EQ(log.count("Charge user 201 for redirecting calls"), r.trunk.count("redirect") ? 1 : 0);
        EXPECT_EQ(leg_col(out_leg, "symbol"), r.confirm);
        // Back to the plain trunk and call.
        for (auto& [k, v] : r.trunk) trunks.set(carrier, B(k), str(), false, false);
        // Empty is not the plain state of reg_user, which SetUp filled, so it is written back
        // after the loop.
        trunk_cell(carrier, "reg_user", "u1");
        for (auto& [k, v] : r.cobj) cobjs.set(call, B(k), str(), false, false);
        for (auto& [k, v] : r.ext) set_ext(a201, k.c_str(), "");
        for (auto& [k, v] : r.leg) legs.set(primary, B(k), str(), false, false);
    }
}

// The wish to withhold comes from the dialling account: the extension and the calling card have
// block_cid set, the hunt group has not. An emergency number overrides it, so 911 goes out with
// the identity although 201 blocks it.
TEST_F(trunk_calls_test, withheld_identity_by_account_type_and_emergency) {
    entry("10", dec(carrier), "*", "");
    int card = add_account(d, "700", "callingcards");
    int group = add_account(d, "300", "hunts");
    callingcards.set(record_of(card), str("block_cid"), str("true"), false, false);
    set_ext(a201, "block_cid", "true");
    struct row {
        int account;
        const char* number;
        bool withheld;
    };
    const row rows[] = {{a201, "9785550100", true}, {a201, "911", false}, {card, "9785550100", true},
                        {group, "9785550100", false}};
    for (const row& r : rows) {
        users.set(r.account, str("dial_plan"), dec(plan), false, false);
        int leg = 0;
        ASSERT_EQ(cobj_dial_number(leg, call, primary, r.account, str(r.number), str(), dialplan_first_preference), 0);
        values v = commands(sent(), "StartDialog").at(0);
        EXPECT_EQ(v.count("CLIP") == 1 && v["CLIP"] == "true", r.withheld) << r.account << " " << r.number;
    }
}

// The trunk's timeout is in seconds and the command's in milliseconds: 30 gives 30000. 99999999 is
// cut to 86400000, which is one day. Empty, zero, negative and non-numeric values set no timer.
TEST_F(trunk_calls_test, request_timer_on_the_call_objects_call_id) {
    entry("10", dec(carrier), "*", "");
    struct row {
        const char* timeout;
        const char* expires;  // empty: no timer
    };
    const row rows[] = {{"30", "30000"}, {"", ""}, {"0", ""}, {"abc", ""}, {"-5", ""}, {"99999999", "86400000"}};
    for (const row& r : rows) {
        trunk_cell(carrier, "request_timeout", r.timeout);
        ASSERT_EQ(dial("9785550100"), 0);
        auto timers = commands(sent(), "SetDialogTimeout");
        if (*r.expires == 0) {
            EXPECT_TRUE(timers.empty()) << r.timeout;
            continue;
        }
        ASSERT_EQ(timers.size(), 1u) << r.timeout;
        EXPECT_EQ(timers[0]["CallID"], "abc@host");
        EXPECT_EQ(timers[0]["Expires"], r.expires);
        EXPECT_EQ(timers[0]["Arg1"], "request-timeout");
    }
}

// A * entry sends the call back through the loopback proxy, so it takes nothing from a trunk:
// Trunk is 0, there is no Username, and the leg's trunk column reads lo. The forms of the number
// are the reverse of a trunk call: the URI has +19785550199 and cr has 9785550199.
TEST_F(trunk_calls_test, loopback_call) {
    int target = add_account(d, "+19785550199");
    entry("5", str("*"), "*", "");
    users.set(a201, str("ani"), str("+19785550100"), false, false);
    trunk_cell(carrier, "request_timeout", "30");
    ASSERT_EQ(dial("9785550199", "1"), 0);
    ASSERT_GT(out_leg, 0);
    ASSERT_NE(target, 0);
    auto out = sent();
    EXPECT_TRUE(commands(out, "SetDialogTimeout").empty());
    values v = commands(out, "StartDialog").at(0);
    EXPECT_EQ(v["URI"], "<sip:+19785550199@pbx.example;user=phone>");
    EXPECT_EQ(v["To"], "<sip:+19785550199@pbx.example;user=phone>");
    EXPECT_EQ(v["From"], "\"Al\" <sip:+19785550100@pbx.example>;tag=a1");
    EXPECT_EQ(v["OutboundProxy"], "sip:loopback");
    EXPECT_EQ(v["PrivacyStyle"], "rfc3325");
    EXPECT_EQ(v["Trunk"], "0");
    EXPECT_EQ(v["CodecLock"], "false");
    EXPECT_EQ(v["AnalyseDTMF"], "true");
    EXPECT_EQ(v["Identity"], S(get_user_name_addr(a201, str())));
    EXPECT_EQ(v.count("Username"), 0u);
    const std::map<std::string, std::string> columns = {
        {"trunk", "lo"}, {"cu", S(dec(a201))}, {"cr", "9785550199"}, {"cp", ""},         {"cd", ""},
        {"cc", ""},      {"symbol", "1"},      {"inbound", "false"}, {"number", "9785550199"}, {"type", "extcall"}};
    for (auto& [column, value] : columns) EXPECT_EQ(leg_col(out_leg, column.c_str()), value) << column;

    // A caller without ANI keeps its From.
    users.set(a201, str("ani"), str(), false, false);
    ASSERT_EQ(dial("9785550199"), 0);
    EXPECT_EQ(commands(sent(), "StartDialog").at(0)["From"], "\"Al\" <sip:201@pbx.example>;tag=a1");
}

TEST_F(trunk_calls_test, local_extension_rung_or_refused) {
    load_ringtones(str("<ringtones><tone name=\"internal\" type=\"internal\"/></ringtones>"));
    entry("1", str("+"), "2xx", "\\1");
    add_registration(a202, "sip:202@192.0.2.11", "reg-a");
    add_registration(a202, "sip:202@192.0.2.12", "reg-b");
    ASSERT_EQ(dial("202"), 0);
    // An extension is rung at each of its registrations, here two, and success comes without a
    // single leg to report: 0 in out_leg does not mean failure.
    EXPECT_EQ(out_leg, 0);
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["AlertInfo"], "internal");
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.11");
    EXPECT_EQ(starts[1]["URI"], "sip:202@192.0.2.12");

    facility_log log(LOG_APP, 5);
    EXPECT_EQ(dial("203"), 4);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log.count("Could not start call to extension 203 because there is no registration or the extension is "
                        "busy"),
              1);
}

TEST_F(trunk_calls_test, result_of_each_outcome) {
    int group = add_account(d, "300", "hunts");
    ASSERT_NE(group, 0);
    int gone = incoming_fixture::add_trunk(d, "gone");
    entry("1", str("-"), "666", "x");
    entry("2", str("+"), "3xx", "\\1");
    entry("3", dec(gone), "555xxxx", "");
    entry("10", dec(carrier), "9*", "");
    trunks.delete_row(gone);

    struct row {
        std::string number;
        int result;
    };
    // Length alone is no reason to refuse: 200 eights fail because no entry matches them, while
    // 200 nines fit 9* and are dialled.
    const row rows[] = {
        {"666", 1},          // refused
        {"5551234", 1},      // the entry's trunk was deleted
        {"abc", 1},          // no entry matches
        {"", 1},             {"+", 1},
        {std::string(200, '8'), 1},
        {"9785550100", 0},   {std::string(200, '9'), 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(dial(r.number), r.result) << r.number;
        if (r.result != 0) {
            EXPECT_EQ(out_leg, 0) << r.number;
        }
        sent();
    }
    // A call object that is gone dials nothing and leaves no leg.
    int legs_before = legs.row_count();
    int none = 0;
    EXPECT_EQ(cobj_dial_number(none, 9999, primary, a201, str("9785550100"), str(), dialplan_first_preference), 1);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(legs.row_count(), legs_before);
    // A local account that is not an extension: handed to routing, which
    // gives the call object to the hunt group.
    EXPECT_EQ(dial("300"), 5);
    EXPECT_EQ(col(call, "type"), "hunt");
}

// A trunk without rates places calls unpriced, as in the tests above; once it has one, a number
// without a matching rate is refused with 2. The credit has to cover upfront plus price: 0.05 +
// 0.10 = 0.15 passes and 0.14 gives 3.
TEST_F(trunk_calls_test, rates_and_credit) {
    entry("10", dec(carrier), "*", "");
    int rate = rates.create_row(false);
    rates.set(rate, str("trunk"), dec(carrier), false, false);
    // Rates are looked up by the number in local form.
    rates.set(rate, str("prefix"), str("978"), false, false);
    rates.set(rate, str("price"), str("0.10"), false, false);
    rates.set(rate, str("upfront"), str("0.05"), false, false);
    trunk_cell(carrier, "cur", "USD");

    facility_log log(LOG_APP, 5);
    // The balance equals one-off charge plus price: enough.
    users.set(a201, str("credit"), str("0.15"), false, false);
    ASSERT_EQ(dial("9785550100"), 0);
    EXPECT_EQ(leg_col(out_leg, "cp"), "0.10 USD");
    EXPECT_EQ(leg_col(out_leg, "cd"), "60");
    EXPECT_EQ(leg_col(out_leg, "cc"), "0.05");
    rates.set(rate, str("period"), str("30"), false, false);
    trunk_cell(carrier, "cur", "");
    ASSERT_EQ(dial("9785550100"), 0);
    EXPECT_EQ(leg_col(out_leg, "cp"), "0.10");
    EXPECT_EQ(leg_col(out_leg, "cd"), "30");
    // Removes the commands of the two placed calls, or the check for no StartDialog at the end
    // would fail.
    sent();

    // One cent less: refused.
    users.set(a201, str("credit"), str("0.14"), false, false);
    EXPECT_EQ(dial("9785550100"), 3);
    EXPECT_EQ(log.count("Extension 201 has not enough credit for destination "
                        "<sip:9785550100@gw.example:5080;user=phone> on trunk carrier"),
              1);
    // No rate for the number; an emergency number is no exception.
    users.set(a201, str("credit"), str("100"), false, false);
    // With a credit of 100 the refusal can only come from the missing rate; the plan's * entry
    // matches both numbers.
    EXPECT_EQ(dial("442071234567"), 2);
    EXPECT_EQ(dial("911"), 2);
    EXPECT_EQ(log.count("No rate found for destination <sip:911@gw.example:5080;user=phone> on trunk carrier"), 1);
    EXPECT_TRUE(commands(sent(), "StartDialog").empty());
}

// The question has a side effect: a yes from trunk_failover_allowed also sends the mail, so asking
// twice about one failure would send two. only_5xx lets 408 through besides the 5xx codes,
// except_busy holds back 486, and an empty or unknown mode counts as never.
TEST_F(trunk_calls_test, failover_modes_and_email) {
    struct row {
        const char* mode;
        int code;
        bool allowed;
    };
    const row rows[] = {
        {"only_5xx", 408, true},    {"only_5xx", 503, true},    {"only_5xx", 500, true},
        {"only_5xx", 486, false},   {"only_5xx", 404, false},   {"except_busy", 486, false},
        {"except_busy", 503, true}, {"except_busy", 404, true}, {"always", 486, true},
        {"never", 503, false},      {"", 503, false},           {"sometimes", 503, false},
    };
    for (const row& r : rows) {
        trunk_cell(carrier, "failover", r.mode);
        EXPECT_EQ(trunk_failover_allowed(carrier, r.code, str("9785550100")), r.allowed) << r.mode << " " << r.code;
        EXPECT_EQ(mails_with("Trunk failover").size(), r.allowed ? 1u : 0u) << r.mode << " " << r.code;
    }
    trunk_cell(carrier, "failover", "always");
    // The line break inside the number is removed before it reaches the mail, so Bcc stays
    // attached to the digits and cannot start a line of its own.
    ASSERT_TRUE(trunk_failover_allowed(carrier, 503, str("9785550100\r\nBcc: x")));
    auto mails = mails_with("Trunk failover");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(S(mails[0].subject), "Trunk failover: carrier@pbx.example failed with code 503");
    std::string body = S(mails[0].body);
    EXPECT_NE(body.find("9785550100Bcc: x"), std::string::npos);
    size_t start = 0;
    for (size_t nl = body.find('\n'); nl != std::string::npos; start = nl + 1, nl = body.find('\n', start)) {
        // A CR before the LF does not count towards the 72. The test nl > start keeps an empty
        // line from looking at the character before it, which does not exist at the start of the
        // body.
        size_t end = nl > start && body[nl - 1] == '\r' ? nl - 1 : nl;
        EXPECT_LE(end - start, 72u);
    }
    EXPECT_GT(start, 0u);  // the body was long enough to wrap
}

// A missing line is treated like a failed trunk: the failover mode of that trunk decides whether
// the plan goes on. never gives 4 at once, with no mail; only_5xx moves on from preference 10 to
// 20 and sends one mail.
TEST_F(trunk_calls_test, missing_co_line_fails_over_or_gives_4) {
    int second = incoming_fixture::add_trunk(d, "second", {{"reg_registrar", "gw2.example"}});
    entry("10", dec(carrier), "*", "");
    entry("20", dec(second), "*", "");
    int line = colines.create_row(false);
    colines.set(line, str("trunk"), dec(carrier), false, false);
    // The carrier's one line is taken by leg 99, so none is free. A trunk without rows in colines,
    // such as second, is not held back by this.
    colines.set(line, str("leg"), str("99"), false, false);

    trunk_cell(carrier, "failover", "never");
    EXPECT_EQ(dial("9785550100", "1"), 4);
    EXPECT_TRUE(commands(sent(), "StartDialog").empty());
    EXPECT_TRUE(mails_with("Trunk failover").empty());

    trunk_cell(carrier, "failover", "only_5xx");
    ASSERT_EQ(dial("9785550100", "1"), 0);
    EXPECT_EQ(leg_col(out_leg, "trunk"), S(dec(second)));
    EXPECT_EQ(leg_col(out_leg, "prio"), "20");
    // The retry passes no confirmation.
    EXPECT_EQ(leg_col(out_leg, "symbol"), "");
    EXPECT_EQ(mails_with("Trunk failover").size(), 1u);
    EXPECT_EQ(commands(sent(), "StartDialog").at(0)["URI"], "<sip:9785550100@gw2.example;user=phone>");
}

// Each event uses a new extcall object, so what a retry needs has to be in the tables: the failed
// leg's trunk decides through its failover mode, and the leg's prio tells where the plan goes on.
// second shares preference 10 with carrier and is therefore skipped.
TEST_F(trunk_calls_test, extcall_dials_and_fails_over) {
    int second = incoming_fixture::add_trunk(d, "second", {{"reg_registrar", "gw2.example"}});
    int third = incoming_fixture::add_trunk(d, "third", {{"reg_registrar", "gw3.example"}});
    entry("10", dec(carrier), "*", "");
    entry("10", dec(second), "*", "");
    entry("20", dec(third), "*", "");
    trunk_cell(carrier, "failover", "except_busy");

    extcall(call, 0).start(str("sip:9785550100@pbx.example"));
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    int first = legs.find(str("cid"), B(starts[0]["CallID"]));
    ASSERT_NE(first, 0);
    EXPECT_EQ(leg_col(first, "trunk"), S(dec(carrier)));
    // on_failure finds the leg by its id column and not by cid, so an id is given here by hand.
    legs.set(first, str("id"), str("17"), false, false);

    // 503 on the first trunk: strictly after preference 10, so the third.
    extcall(call, 0).on_failure(503, str("Service Unavailable"), str("17"));
    starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    int retry = legs.find(str("cid"), B(starts[0]["CallID"]));
    EXPECT_EQ(leg_col(retry, "trunk"), S(dec(third)));
    EXPECT_EQ(leg_col(retry, "prio"), "20");

    // A busy trunk under "except_busy": the caller gets the 486.
    legs.set(retry, str("id"), str("18"), false, false);
    // The mode is read from the trunk that failed, so third needs its own; the carrier's does not
    // count here.
    trunk_cell(third, "failover", "except_busy");
    extcall(call, 0).on_failure(486, str("Busy Here"), str("18"));
    auto out = sent();
    EXPECT_TRUE(commands(out, "StartDialog").empty());
    bool caller_ended = false;
    for (values& s : commands(out, "SetDialogState"))
        if (s["CallID"] == "5" && s["StateCode"] == "486") caller_ended = true;
    EXPECT_TRUE(caller_ended);

    // An unknown Call-ID changes nothing.
    extcall(call, 0).on_failure(503, str("x"), str("999"));
    // An empty Call-ID must not be taken for a leg whose id is still empty.
    extcall(call, 0).on_failure(503, str("x"), str());
    EXPECT_TRUE(sent().empty());
}

// A - entry makes the dial fail with 1, and the caller's side of the call is then answered with
// 404.
TEST_F(trunk_calls_test, extcall_refuses_what_cannot_be_dialled) {
    entry("1", str("-"), "666", "x");
    extcall(call, 0).start(str("sip:666@pbx.example"));
    auto states = commands(sent(), "SetDialogState");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0]["StateCode"], "404");
    EXPECT_EQ(states[0]["StateReason"], "Not Found");
}

// Whichever side hangs up, both legs are ended with 486. codes is keyed by Call-ID, so a leg that
// got no command gives an empty string and fails the check.
TEST_F(trunk_calls_test, extcall_hang_up_of_either_side_ends_the_call) {
    entry("10", dec(carrier), "*", "");
    for (bool primary_side : {true, false}) {
        extcall(call, 0).start(str("9785550100"));
        int out = legs.find(str("cid"), B(commands(sent(), "StartDialog").at(0)["CallID"]));
        ASSERT_NE(out, 0);
        legs.set(out, str("id"), str("21"), false, false);
        extcall(call, 0).on_hangup(primary_side);
        std::map<std::string, std::string> codes;
        for (values& s : commands(sent(), "SetDialogState")) codes[s["CallID"]] = s["StateCode"];
        EXPECT_EQ(codes["5"], "486") << primary_side;
        EXPECT_EQ(codes["21"], "486") << primary_side;
        // The second pass dials on the same call object: the old outgoing leg goes and the
        // caller's state is cleared, so that neither is left over from the first hang-up.
        legs.delete_row(out);
        legs.set(primary, str("state"), str(), false, false);
    }
}

// The id of a dialog can arrive after its leg was deleted. The update then has to find nothing and
// must not create a row.
TEST_F(trunk_calls_test, leg_removed_before_its_update_cid) {
    entry("10", dec(carrier), "*", "");
    ASSERT_EQ(dial("9785550100"), 0);
    str cid = legs.get(out_leg, str("cid"));
    legs.delete_row(out_leg);
    cobj_update_cid(cid, str("42"));
    EXPECT_EQ(legs.find(str("id"), str("42")), 0);
}

}  // namespace
