#include "trunkcalls/call_charging.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calls/call_hold.h"
#include "calls/call_objects.h"
#include "config/table.h"
#include "../calls/incoming_fixture.h"
#include "trunkcalls/rates.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using link_test::S;

// A call charged as an outgoing trunk call records it: the caller's leg
// (link Call-ID "5", primary) and the trunk leg ("6") with the paying
// account in cu, "price currency" in cp, the period in cd and, before the
// answer, the one-off amount in cc.
struct charging_test : incoming_fixture::incoming_test_base {
    int domain = 0, alice = 0, call = 0, primary = 0, trunk_leg = 0;
    void SetUp() override {
        incoming_fixture::incoming_test_base::SetUp();
        domain = add_domain("pbx.example");
        alice = add_account(domain, "41");
        users.set(alice, str("credit"), str("5.00"), false, false);
        domains.set(domain, str("charge_beep"), str("always"), false, false);
        call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(domain), false, false);
        cobjs.set(call, str("type"), str("extcall"), false, false);
        primary = leg_create(true, str("5"), str("a@host"), str(), str(), call, false);
        trunk_leg = leg_create(false, str("6"), str("b@pbx"), str(), str(), call, false);
        cobjs.set(call, str("leg"), dec(primary), false, false);
        legs.set(primary, str("ext"), dec(alice), false, false);
        legs.set(trunk_leg, str("trunk"), str("1"), false, false);
        legs.set(trunk_leg, str("cu"), dec(alice), false, false);
        legs.set(trunk_leg, str("cp"), str("0.10 USD"), false, false);
        legs.set(trunk_leg, str("cd"), str("60"), false, false);
        legs.set(trunk_leg, str("cc"), str("0.50"), false, false);
        sent();
    }
    void answer() { cobj_charge_step(call, primary, str("5"), legs.get(trunk_leg, str("cc")), true); }
    void timer() { cobj_on_dialog_timeout({str("5"), str("tocrg"), str()}); }
    std::string credit() { return S(users.get(alice, str("credit"))); }
    std::string cc() { return S(legs.get(trunk_leg, str("cc"))); }
    // What one step sent: the timer's expiry, the tone file, the AOC amount
    // and currency ("-" when not sent).
    struct step {
        std::string expires = "-", tone = "-", amount = "-", currency = "-";
    };
    step sent_step() {
        std::vector<std::string> out = sent();
        step s;
        auto timers = commands(out, "SetDialogTimeout");
        if (!timers.empty()) {
            EXPECT_EQ(timers.size(), 1u);
            EXPECT_EQ(timers[0]["CallID"], "5");
            EXPECT_EQ(timers[0]["Arg1"], "tocrg");
            EXPECT_EQ(timers[0]["Arg2"], "");
            s.expires = timers[0]["Expires"];
        }
        auto tones = commands(out, "SetPlayfile");
        if (!tones.empty()) {
            EXPECT_EQ(tones.size(), 1u);
            EXPECT_EQ(tones[0]["CallID"], "5");
            EXPECT_EQ(tones[0]["PlayLoop"], "false");
            EXPECT_EQ(tones[0]["Cache"], "true");
            EXPECT_EQ(tones[0]["PlayAlert"], "true");
            std::string f = tones[0]["PlayFile"];
            s.tone = f.find("bi_charge1.wav") != std::string::npos   ? "charge1"
                     : f.find("bi_charge3.wav") != std::string::npos ? "charge3"
                                                                     : f;
        }
        auto aoc = commands(out, "SendAOC");
        if (!aoc.empty()) {
            EXPECT_EQ(aoc.size(), 1u);
            EXPECT_EQ(aoc[0]["CallID"], "5");
            std::string body = aoc[0]["AOC"];
            auto between = [&](const std::string& a, const std::string& b) {
                size_t p = body.find(a), q = body.find(b);
                return p == std::string::npos || q == std::string::npos ? std::string("?")
                                                                        : body.substr(p + a.size(), q - p - a.size());
            };
            s.amount = between("<currency-amount>", "</currency-amount>");
            s.currency = between("<currency-id>", "</currency-id>");
            EXPECT_EQ(body, S(aoc_body(str::from(s.amount), str::from(s.currency))));
        }
        return s;
    }
};

TEST_F(charging_test, the_worked_example_step_by_step) {
    struct {
        const char* credit_before;   // nullptr: as left by the step before
        bool at_answer;
        const char* credit;
        const char* cc;
        const char* tone;
        const char* amount;
    } steps[] = {
        {nullptr, true, "4.40", "0.60", "-", "0.60"},         // upfront 0.50 and one period, silent
        {nullptr, false, "4.30", "0.70", "charge1", "0.70"},  // "always": a tone each period
        {nullptr, false, "4.20", "0.80", "charge1", "0.80"},
        {"0.15", false, "0.05", "0.90", "charge3", "0.90"},   // 0.05 covers no further period
    };
    for (const auto& s : steps) {
        if (s.credit_before) users.set(alice, str("credit"), str(s.credit_before), false, false);
        if (s.at_answer) answer();
        else timer();
        EXPECT_EQ(credit(), s.credit);
        EXPECT_EQ(cc(), s.cc);
        step got = sent_step();
        EXPECT_EQ(got.expires, "60000");
        EXPECT_EQ(got.tone, s.tone);
        EXPECT_EQ(got.amount, s.amount);
        EXPECT_EQ(got.currency, "USD");
    }
    // The step after it: 0.05 does not cover 0.10: the call ends with 486,
    // nothing charged, no AOC, no timer.
    timer();
    EXPECT_EQ(credit(), "0.05");
    EXPECT_EQ(cc(), "0.90");
    std::vector<std::string> out = sent();
    EXPECT_TRUE(commands(out, "SendAOC").empty());
    EXPECT_TRUE(commands(out, "SetDialogTimeout").empty());
    auto ends = commands(out, "SetDialogState");
    ASSERT_EQ(ends.size(), 2u);
    for (auto& e : ends) {
        EXPECT_EQ(e["StateCode"], "486");
        EXPECT_EQ(e["StateReason"], "Busy Here");
    }
    EXPECT_EQ(S(legs.get(primary, str("state"))), "terminated");

    // A timer that comes while the ended legs wait for their hang-up
    // charges nothing and is not re-armed.
    users.set(alice, str("credit"), str("5.00"), false, false);
    timer();
    EXPECT_EQ(credit(), "5.00");
    EXPECT_EQ(cc(), "0.90");
    EXPECT_TRUE(sent().empty());
}

TEST_F(charging_test, charge_beep_never_always_and_other_values) {
    struct {
        const char* beep;
        const char* credit;
        const char* tone;
    } cases[] = {
        {"never", "5", "-"},       {"never", "0.15", "-"},       {"always", "5", "charge1"},
        {"always", "0.15", "charge3"}, {"low", "5", "-"},        {"low", "0.15", "charge3"},
        {"", "5", "-"},            {"", "0.10", "charge3"},
    };
    for (const auto& c : cases) {
        domains.set(domain, str("charge_beep"), str(c.beep), false, false);
        users.set(alice, str("credit"), str(c.credit), false, false);
        timer();
        step got = sent_step();
        EXPECT_EQ(got.tone, c.tone) << c.beep << " " << c.credit;
        EXPECT_NE(got.amount, "-");
    }
}

TEST_F(charging_test, silent_step_sends_the_aoc_and_no_tone) {
    users.set(alice, str("credit"), str("0.65"), false, false);   // after it 0.05: the low-credit case
    answer();
    EXPECT_EQ(credit(), "0.05");
    step got = sent_step();
    EXPECT_EQ(got.tone, "-");
    EXPECT_EQ(got.amount, "0.60");
}

TEST_F(charging_test, credit_short_of_a_period_at_answer_ends_the_call_without_aoc) {
    users.set(alice, str("credit"), str("0.55"), false, false);
    answer();
    EXPECT_EQ(credit(), "0.05");   // the upfront amount is taken, the period is not
    EXPECT_EQ(cc(), "0.50");
    std::vector<std::string> out = sent();
    EXPECT_TRUE(commands(out, "SendAOC").empty());
    EXPECT_TRUE(commands(out, "SetDialogTimeout").empty());
    EXPECT_EQ(commands(out, "SetDialogState").size(), 2u);
}

TEST_F(charging_test, charged_leg_domain_credit_and_odd_leg_values) {
    // The first leg other than the timer's: with the timer on the trunk leg
    // the caller's leg is looked at, which is not charged.
    cobj_on_dialog_timeout({str("6"), str("tocrg"), str()});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(credit(), "5.00");

    // An account without credit of its own pays from the domain's.
    users.set(alice, str("credit"), str(), false, false);
    domains.set(domain, str("credit"), str("1"), false, false);
    timer();
    EXPECT_EQ(S(domains.get(domain, str("credit"))), "0.90");
    sent();

    struct {
        const char* cd;
        const char* cp;
        const char* expires;
        const char* amount;
        const char* currency;
    } cases[] = {
        {"30", "0.10", "30000", "0.80", ""},          // no currency word: an empty currency-id
        {"30", "", "30000", "0.70", ""},              // no price: nothing charged, still re-armed
        {"", "0.10 USD", "-", "-", "-"},              // not a charged leg: nothing, not re-armed
        {"abc", "0.10 USD", "-", "-", "-"},           // no usable period: logged, not re-armed
        {"0", "0.10 USD", "-", "-", "-"},
        {"-60", "0.10 USD", "-", "-", "-"},
    };
    for (const auto& c : cases) {
        legs.set(trunk_leg, str("cc"), str("0.70"), false, false);
        legs.set(trunk_leg, str("cd"), str(c.cd), false, false);
        legs.set(trunk_leg, str("cp"), str(c.cp), false, false);
        facility_log log(LOG_APP, 4);
        timer();
        step got = sent_step();
        EXPECT_EQ(got.expires, c.expires) << c.cd << " / " << c.cp;
        EXPECT_EQ(got.amount, c.amount) << c.cd << " / " << c.cp;
        EXPECT_EQ(got.currency, c.currency) << c.cd << " / " << c.cp;
        bool unusable = std::string(c.cd) == "abc" || std::string(c.cd) == "0" || std::string(c.cd) == "-60";
        EXPECT_EQ(log.lines().size(), unusable ? 1u : 0u) << c.cd;
    }
    EXPECT_EQ(S(domains.get(domain, str("credit"))), "0.80");
}

}  // namespace
