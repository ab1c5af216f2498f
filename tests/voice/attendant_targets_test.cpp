// The attendant calls its target: hand-over to other account types, the
// rules of an extension, ringing with its timers, redirection, the busy and
// unavailable fallbacks; intercom, cell phones and forwarded responses.
#include <gtest/gtest.h>
#include <string.h>

#include "attendant_fixture.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/ringtone_entries.h"

namespace {

using namespace attendant_fixture;

// Each test drives one attendant through run(), then checks three things: the call's row, the
// state reached and the commands returned by sent(). SetUp makes extension 201 the caller, so
// rules about the caller's own extension apply unless a test replaces the caller. Rows and
// settings last for the whole test, so a test that loops over cases has to undo by hand what the
// case before it left behind.
class attendant_targets_test : public attendant_fixture::attendant_test_base {
protected:
    void SetUp() override {
        attendant_test_base::SetUp();
        caller_is_extension(a201);
    }
    // Links an outside number to an extension by storing the account's row number in the user
    // column. The extension must therefore exist before its cell is added.
    int add_cell(int user, const char* number) {
        int r = cells.create_row(false);
        cells.set(r, str("user"), dec(user), false, false);
        cells.set(r, str("number"), str(number), false, false);
        return r;
    }
    // A direct call to 202, made while 201 is the caller. Settings of 202 are read during the
    // call, so tests write them before calling this.
    void call_202() {
        run([&](attendant& a) { a.new_call(a202, false); });
    }
};

// Adds nothing to its base. It gives the failover test a suite name of its own while keeping the
// same SetUp.
class attendant_targets_test_failover : public attendant_targets_test {};

// Pairs the type an account is created with and the type the call must carry after the hand-over.
// The two are spelled differently, as in "hunts" and "hunt", and "callingcards" even becomes
// "extcall".
struct hand_over_case {
    const char* users_type;
    const char* call_type;
};

// The bool beside the case is the domain's canon setting, so each account type is tried with the
// rewriting of To switched on and off.
class attendant_hand_over_test : public attendant_targets_test,
                                 public ::testing::WithParamInterface<std::tuple<hand_over_case, bool>> {};

TEST_P(attendant_hand_over_test, other_account_types_take_the_call) {
    auto [c, canon] = GetParam();
    // An empty value stands for the default here, and the default is on: To is expected to change
    // for "" and to stay for "false".
    domains.set(d, str("canon"), str(canon ? "" : "false"), false, false);
    int account = add_account(d, "600", c.users_type);
    // To starts with a user part different from the account's name, so a rewrite can be told from
    // an untouched header.
    cobjs.set(call, str("to"), str("<sip:4711@pbx.example>"), false, false);
    set_target(account, "600");
    run([&](attendant& a) { a.call_target(); });
    EXPECT_EQ(col(call, "type"), c.call_type);
    EXPECT_EQ(col(call, "iu"), S(dec(account)));
    // With canon on, the dialled 4711 gives way to the account name 600 and the domain stays. With
    // canon off the header is left as it came.
    EXPECT_EQ(col(call, "to"), canon ? "<sip:600@pbx.example>" : "<sip:4711@pbx.example>");
}

// Nine account types times two canon values make 18 tests. A new type that takes calls over needs
// one more pair here.
INSTANTIATE_TEST_SUITE_P(
    types, attendant_hand_over_test,
    ::testing::Combine(::testing::Values(hand_over_case{"attendants", "attendant"},
                                         hand_over_case{"callingcards", "extcall"}, hand_over_case{"hunts", "hunt"},
                                         hand_over_case{"conferences", "conference"},
                                         hand_over_case{"orbits", "orbit"}, hand_over_case{"hoots", "hoot"},
                                         hand_over_case{"acds", "acd"}, hand_over_case{"srvflags", "srvflag"},
                                         hand_over_case{"ivrnodes", "ivrnode"}),
                       ::testing::Bool()));

// 201 calls itself. Nothing is rung: the call turns into a mailbox call for the same account, with
// a diversion marked unconditional.
TEST_F(attendant_targets_test, own_extension_reaches_own_mailbox) {
    run([&](attendant& a) { a.new_call(a201, false); });
    EXPECT_EQ(col(call, "type"), "mailbox");
    EXPECT_EQ(col(call, "iu"), S(dec(a201)));
    EXPECT_NE(col(call, "diversion").find("reason=unconditional"), std::string::npos);
    // With mailbox_call off the own extension is rung like any other.
    cobj_set_ivr(call, 0, str("attendant"));
    // The first call left its mark on the caller's leg and on the call. Both are put back so that
    // the second call starts fresh.
    legs.set(primary, str("state"), str(), false, false);
    domains.set(d, str("mailbox_call"), str("false"), false, false);
    // The one registration accounts for the one StartDialog expected below.
    add_registration(a201, "sip:201@192.0.2.1", "reg-201");
    run([&](attendant& a) { a.new_call(a201, false); });
    EXPECT_EQ(col(call, "type"), "attendant");
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
}

TEST_F(attendant_targets_test, direct_call_rings_registrations_with_timers) {
    int a41 = add_account(d, "41");
    add_registration(a41, "sip:41@192.0.2.41", "reg-a");
    add_registration(a41, "sip:41@192.0.2.42", "reg-b");
    // Each row gives three settings of 41 and the exact set of timers they must arm. An enabled
    // mailbox arms "mailbox", a cfn number arms "extension", and "noanswer" appears when neither
    // is there to take the call. The last row shows this: with the mailbox off and cfn 42,
    // "extension" alone is armed.
    struct {
        const char* cfn;
        const char* cell_time;
        const char* mb_enable;
        std::map<std::string, std::string> timers;
    } cases[] = {
        {"", "", "", {{"mailbox", "20000"}}},
        {"42", "", "", {{"mailbox", "20000"}, {"extension", "20000"}}},
        {"", "5", "", {{"mailbox", "20000"}, {"cell", "5000"}}},
        {"", "0", "", {{"mailbox", "20000"}}},    // cells at once, no timer
        {"", "abc", "", {{"mailbox", "20000"}}},  // no forking
        {"", "", "false", {{"noanswer", "20000"}}},
        {"42", "", "false", {{"extension", "20000"}}},
    };
    // The cell is present in all cases, so cell_time alone decides about the "cell" timer. The
    // setting is in seconds and the timer in milliseconds: "5" becomes "5000".
    add_cell(a41, "+16175550141");
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.cfn) + "/" + c.cell_time + "/" + c.mb_enable);
        set_ext(a41, "cfn", c.cfn);
        set_ext(a41, "cell_time", c.cell_time);
        set_ext(a41, "mb_enable", c.mb_enable);
        // The requests are rebuilt for each case because the call itself removes some. Of 201 to
        // 41, 41 to 201 and 202 to 41, the call from 201 to 41 settles the first two, in both
        // directions, and one row is left.
        autocallback.clear();
        for (auto [f, t] : {std::pair{a201, a41}, std::pair{a41, a201}, std::pair{a202, a41}}) {
            int r = autocallback.create_row(false);
            autocallback.set(r, str("fuser"), dec(f), false, false);
            autocallback.set(r, str("tuser"), dec(t), false, false);
        }
        // Legs rung in the case before would otherwise still be there as calls to 41. The caller's
        // leg must survive, since the call hangs on it.
        for (int l : legs.select_all(1000, 0, false))
            if (l != primary) legs.delete_row(l);
        legs.set(primary, str("state"), str(), false, false);
        run([&](attendant& a) { a.new_call(a41, false); });
        auto out = sent();
        // One dialog for each of the two registrations, whatever the timers are. The cell adds
        // none to this count, even with cell_time "0".
        EXPECT_EQ(commands(out, "StartDialog").size(), 2u);
        // Compares the whole map, so an extra timer fails the test just as a missing one does.
        EXPECT_EQ(armed(out), c.timers);
        EXPECT_EQ(state(), "noise");
        EXPECT_EQ(col(call, "state"), "alerting");
        EXPECT_EQ(col(call, "ia"), S(dec(a41)));
        EXPECT_EQ(autocallback.row_count(), 1);  // only 202's request stays
        // The called extension remembers who rang it, which makes 201 the target of a later call
        // return.
        EXPECT_NE(S(get_extension_setting(a41, str("call_return"))).find("201@pbx.example"), std::string::npos);
    }
    // noise -> ringing -> connected
    int called = legs.find(str("ext"), dec(a41));
    ASSERT_NE(called, 0);
    str called_id("link-41");  // the id the media side gives the new leg
    // The ringing and answer events name a leg by its id, so the id must be in the row before they
    // are sent.
    legs.set(called, str("id"), called_id, false, false);
    run([&](attendant& a) { a.on_ringing(called_id); });
    EXPECT_EQ(state(), "ringing");
    run([&](attendant& a) { EXPECT_TRUE(a.on_answer(called_id)); });
    EXPECT_EQ(state(), "connected");
}

TEST_F(attendant_targets_test, forwarding_to_the_callers_own_extension_is_ignored) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    // The caller is 201 and the forward points to 201. An ignored cfa shows in 202 being rung
    // itself, an ignored cfn in the missing "extension" timer.
    for (const char* column : {"cfa", "cfn"}) {
        SCOPED_TRACE(column);
        // Both columns are emptied first, so that each pass tests one kind of forwarding alone.
        set_ext(a202, "cfa", "");
        set_ext(a202, "cfn", "");
        set_ext(a202, column, "201");
        legs.set(primary, str("state"), str(), false, false);
        call_202();
        auto out = sent();
        EXPECT_EQ(commands(out, "StartDialog").size(), 1u);
        EXPECT_EQ(armed(out).count("extension"), 0u);
        EXPECT_EQ(col(call, "type"), "attendant");
    }
    // cfa to another extension: redirected there.
    set_ext(a202, "cfn", "");
    set_ext(a202, "cfa", "203");
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    // The log must exist before the call is made, as it counts the messages written from then on.
    facility_log log(LOG_APP, 5);
    call_202();
    EXPECT_EQ(log.count("Attendant: Redirect to 203"), 1);
    auto starts = commands(sent(), "StartDialog");
    // A single dialog, to the contact of 203, also proves that the registered phone of 202 was not
    // rung.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:203@192.0.2.3");
}

TEST_F(attendant_targets_test, busy_target_fallbacks) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    // One allowed line and one leg of 202 under another call's reference, 9999, put the extension
    // at its limit. It is registered, so the outcome is busy and not unavailable.
    set_ext(a202, "lines", "1");
    int busy_leg = legs.create_row(false);
    legs.set(busy_leg, str("ext"), dec(a202), false, false);
    legs.set(busy_leg, str("ref"), str("9999"), false, false);
    // The rows follow the order in which the fallbacks are tried: the cfb keyword in either case
    // of letters, camp-on, the mailbox, and 486 when nothing is left. The last row forwards to the
    // caller's own 201, which is skipped, so it ends like the row above it.
    struct {
        const char* cfb;
        const char* mb_enable;
        const char* camp;
        const char* end;    // answer to the caller
        const char* state;  // or the state entered
        const char* type;
    } cases[] = {
        {"busy", "", "true", "486 Busy Here", "", "attendant"},  // beats camp-on and mailbox
        {"BUSY", "", "false", "486 Busy Here", "", "attendant"},
        {"", "", "true", "", "ask_cb", "attendant"},             // camp-on (local caller)
        {"", "", "false", "", "", "mailbox"},
        {"", "false", "false", "486 Busy Here", "", "attendant"},
        {"201", "false", "false", "486 Busy Here", "", "attendant"},  // own extension ignored
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.cfb) + "/" + c.mb_enable + "/" + c.camp);
        // The mailbox case changes the type of the call. Without this reset the next case would
        // not start in the attendant.
        cobj_set_ivr(call, 0, str("attendant"));
        set_state_column("");
        cobjs.set(call, str("state"), str(), false, false);
        legs.set(primary, str("state"), str(), false, false);
        set_ext(a202, "cfb", c.cfb);
        set_ext(a202, "mb_enable", c.mb_enable);
        domains.set(d, str("camp_enabled"), str(c.camp), false, false);
        call_202();
        // The mailbox takes the call over, so its commands are not compared with an answer to the
        // caller. For camp-on the expected end is empty: the caller stays on the line.
        if (strcmp(c.type, "mailbox")) {
            EXPECT_EQ(ended(sent()), c.end);
        }
        // Empties the queue of commands, which the mailbox case has not read, so that nothing
        // spills into the next case.
        sent();
        if (*c.state) {
            EXPECT_EQ(state(), c.state);
        }
        EXPECT_EQ(col(call, "type"), c.type);
        if (!strcmp(c.type, "mailbox")) {
            EXPECT_NE(col(call, "diversion").find("reason=user-busy"), std::string::npos);
        }
    }
}

TEST_F(attendant_targets_test, anonymous_callers_by_rule) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    cobjs.set(call, str("from"), str("\"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=x"), false, false);
    // Undoes the caller set in SetUp. The call now comes from no extension, with an anonymous From
    // header.
    caller_is_extension(0);
    // "true" and "reject" block the caller, "ask" and "all" lead to the question in state ask1,
    // and an empty rule lets the phone ring. The one registration makes rung 1 in that last row
    // and 0 where the rule steps in.
    struct {
        const char* rule;
        const char* cfb;
        const char* state;
        size_t rung;
    } cases[] = {
        {"true", "", "blocked", 0},   {"true", "busy", "blocked", 0},  // the keyword is no destination
        {"reject", "", "blocked", 0}, {"ask", "", "ask1", 0},
        {"all", "", "ask1", 0},       {"", "", "noise", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + "/" + c.cfb);
        set_ext(a202, "anonymous", c.rule);
        set_ext(a202, "cfb", c.cfb);
        legs.set(primary, str("state"), str(), false, false);
        for (int l : legs.select_all(1000, 0, false))
            if (l != primary) legs.delete_row(l);
        call_202();
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(commands(sent(), "StartDialog").size(), c.rung);
        EXPECT_EQ(col(call, "type"), "attendant");
    }
}

TEST_F(attendant_targets_test, dead_ends_of_direct_and_attendant_calls) {
    // Mailbox and camp-on are switched off so that the plain final answers come through.
    set_ext(a202, "mb_enable", "false");
    domains.set(d, str("camp_enabled"), str("false"), false, false);
    // unregistered: 480; a direct call ends, an auto attendant announces.
    call_202();
    EXPECT_EQ(ended(sent()), "480 Temporarily Unavailable");
    // From here the call belongs to an auto attendant. The same unreachable 202 now leads to state
    // busy with the caller kept, where the direct call ended with 480.
    int aa = make_auto_attendant();
    (void)aa;
    legs.set(primary, str("state"), str(), false, false);
    set_target(a202, "202");
    run([&](attendant& a) { a.call_target(); });
    EXPECT_EQ(ended(sent()), "");
    EXPECT_EQ(state(), "busy");
    // the no-answer step: 408 on a direct call.
    cobj_set_ivr(call, 0, str("attendant"));
    set_target(a202, "202");
    // Ringing is staged by writing the states, as 202 has no registration to ring. The timer then
    // finds the call as it would be after waiting in vain.
    set_state_column("ringing");
    cobjs.set(call, str("state"), str("alerting"), false, false);
    run([&](attendant& a) { a.on_timeout(str("noanswer"), str()); });
    EXPECT_EQ(ended(sent()), "408 Request Timeout");
}

TEST_F(attendant_targets_test, redirections) {
    int a41 = add_account(d, "41");
    set_target(a41, "41");
    set_ext(a41, "mb_enable", "false");
    domains.set(d, str("camp_enabled"), str("false"), false, false);
    {
        // The current target is 41, so a redirect to 41 would go round in a circle. It is refused
        // and treated as an unavailable target, which gives 480 with the mailbox off.
        facility_log log(LOG_APP, 3);
        run([&](attendant& a) { a.redirect(str("41")); });
        EXPECT_EQ(log.count("Cannot redirect to myself"), 1);
        EXPECT_EQ(ended(sent()), "480 Temporarily Unavailable");
    }
    legs.set(primary, str("state"), str(), false, false);
    set_state_column("ringing");
    {
        facility_log log(LOG_APP, 5);
        // A number outside the domain is not rung by the attendant itself. It is kept in i3 and
        // the call waits in state redirecting.
        run([&](attendant& a) { a.redirect(str("+16175550199")); });
        EXPECT_EQ(log.count("Attendant: Redirecting to external number +16175550199"), 1);
        EXPECT_EQ(state(), "redirecting");
        EXPECT_EQ(col(call, "i3"), "+16175550199");
    }
    // A limit of 0 makes the very next redirect one too many, so 482 comes before 203 is looked at
    // as a destination.
    set_setting(s_max_loop, str("0"), false);
    sent();
    run([&](attendant& a) { a.redirect(str("203")); });
    EXPECT_EQ(ended(sent()), "482 Loop Detected");
}

TEST_F(attendant_targets_test, intercom_call_info_and_line_limit) {
    load_ringtones(str("<ringtones><tone name=\"intercom\" type=\"intercom\"><vendor type=\"call-info\" ua=\"\">"
                       "&lt;{from-uri}&gt;;answer-after=0</vendor></tone></ringtones>"));
    add_registration(a202, "sip:202@192.0.2.2", "reg-1");
    // With a single registration the dialog carries the intercom ringtone loaded above.
    run([&](attendant& a) { a.intercom_call(str("202")); });
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["AlertInfo"], "intercom");
    EXPECT_EQ(state(), "noise");
    EXPECT_NE(col(call, "to").find("sip:202@pbx.example"), std::string::npos);
    // A second device changes the outcome: both are rung, but neither dialog carries the intercom
    // alert.
    add_registration(a202, "sip:202@192.0.2.3", "reg-2");
    // Clears the leg of the first ring, so that the next one starts with the caller's leg alone.
    for (int l : legs.select_all(1000, 0, false))
        if (l != primary) legs.delete_row(l);
    run([&](attendant& a) { a.intercom_call(str("202")); });
    starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 2u);
    for (auto& s : starts) {
        EXPECT_EQ(s["AlertInfo"], "");
    }
    // At its line limit the extension is busy, whatever its do-not-disturb.
    set_ext(a202, "lines", "1");
    set_ext(a202, "dnd", "true");
    set_ext(a202, "mb_enable", "false");
    set_ext(a202, "cfa", "203");
    set_ext(a202, "cfb", "busy");
    facility_log log(LOG_APP, 5);
    legs.set(primary, str("state"), str(), false, false);
    run([&](attendant& a) { a.intercom_call(str("202")); });  // the legs of the last ring are still there
    EXPECT_EQ(log.count("Extension 202 has already maximum number of calls"), 1);
    EXPECT_EQ(ended(sent()), "486 Busy Here");
    // No account is called 299, so the caller ends up in not_existing and not in a busy or
    // unavailable fallback.
    run([&](attendant& a) { a.intercom_call(str("299")); });
    EXPECT_EQ(state(), "not_existing");
}

TEST_F(attendant_targets_test, forward_responses) {
    int a41 = add_account(d, "41");
    int a42 = add_account(d, "42");
    // 42 has a registration so that a redirect to it can be seen as a dialog. 41 is represented by
    // legs made by hand.
    add_registration(a42, "sip:42@192.0.2.42", "reg-42");
    domains.set(d, str("camp_enabled"), str("false"), false, false);
    // The reason column is read in three ways: as part of the diversion when the mailbox takes the
    // call, as the marker 42 for a redirect, and otherwise as the answer to the caller, where
    // empty means no answer yet. A 302 pointing back to 41 or to *97 counts as busy. The same user
    // 42 in a foreign domain is not redirected to and counts as unavailable.
    struct {
        int code;
        const char* contact;
        const char* mb_enable;
        int extra_legs;
        const char* type_after;
        const char* reason;  // diversion reason, or the answer to the caller
    } cases[] = {
        {302, "<sip:41@pbx.example>", "", 0, "mailbox", "reason=user-busy"},
        {302, "<sip:*97@pbx.example>", "", 0, "mailbox", "reason=user-busy"},
        {302, "<sip:42@pbx.example>", "", 0, "attendant", "42"},       // redirected to 42
        {302, "<sip:42@elsewhere.example>", "", 0, "mailbox", "reason=unavailable"},
        {302, "", "false", 0, "attendant", "480 Temporarily Unavailable"},
        {486, "", "", 0, "mailbox", "reason=user-busy"},
        {486, "", "", 1, "attendant", ""},                              // another device still rings
        {603, "", "false", 0, "attendant", "480 Temporarily Unavailable"},
        {486, "", "false", 0, "attendant", "486 Busy Here"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.contact);
        for (int l : legs.select_all(1000, 0, false))
            if (l != primary) legs.delete_row(l);
        cobj_set_ivr(call, 0, str("attendant"));
        // A diversion left by an earlier mailbox case could satisfy the search for the reason
        // below, so it is emptied.
        cobjs.set(call, str("diversion"), str(), false, false);
        // The mailbox of an earlier case answered the call.
        cobjs.set(call, str("state"), str(), false, false);
        legs.set(primary, str("state"), str(), false, false);
        set_target(a41, "41");
        set_state_column("noise");
        set_ext(a41, "mb_enable", c.mb_enable);
        // The id "failed" is the one the response names. With an extra leg, 486 from this device
        // alone must not end the call, because the other one may still answer.
        add_called_leg("failed", a41);
        for (int i = 0; i < c.extra_legs; i++) add_called_leg("other", a41);
        sent();
        run([&](attendant& a) { a.on_forward_response(c.code, str("failed"), str(c.contact)); });
        auto out = sent();
        EXPECT_EQ(col(call, "type"), c.type_after);
        if (!strcmp(c.type_after, "mailbox")) {
            EXPECT_NE(col(call, "diversion").find(c.reason), std::string::npos) << col(call, "diversion");
        } else if (!strcmp(c.reason, "42")) {
            auto starts = commands(out, "StartDialog");
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0]["URI"], "sip:42@192.0.2.42");
        } else {
            EXPECT_EQ(ended(out), c.reason);
        }
    }
}

TEST_F(attendant_targets_test, cell_caller_acts_as_the_extension) {
    // The caller must not be known as an extension yet, or there would be nothing for the cell
    // number to prove.
    legs.set(primary, str("ext"), str(), false, false);
    add_cell(a202, "+19785550177");
    // The cell is stored as +19785550177 while From has the ten digits without prefix. The two
    // must match for 202 to be found, and the log shows the stored form.
    cobjs.set(call, str("from"), str("<sip:9785550177@pbx.example>;tag=c"), false, false);
    int aa = make_auto_attendant();
    (void)aa;
    // The caller is taken for 202 if a mailbox PIN is set and no_vpa is not "true"; "false" and
    // empty both permit it. Without a PIN neither log message appears, as the second one belongs
    // to no_vpa alone.
    struct {
        const char* pin;
        const char* no_vpa;
        bool vpa;
    } cases[] = {{"", "", false}, {"1234", "true", false}, {"1234", "", true}, {"1234", "false", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.pin) + "/" + c.no_vpa);
        // A recognised cell writes 202 into the caller's leg. Left there, it would make the next
        // case start as an extension.
        legs.set(primary, str("ext"), str(), false, false);
        legs.set(primary, str("state"), str(), false, false);
        set_ext(a202, "mb_pin", c.pin);
        set_ext(a202, "no_vpa", c.no_vpa);
        set_state_column("");
        facility_log log(LOG_APP, 7);
        run([&](attendant& a) { a.new_call(0, true); });
        EXPECT_EQ(state(), c.vpa ? "cell_calling" : "welcome");
        EXPECT_EQ(leg_col(primary, "ext"), c.vpa ? S(dec(a202)) : "");
        EXPECT_EQ(log.count("Received call from cell phone +19785550177, extension 202@pbx.example"), c.vpa ? 1 : 0);
        EXPECT_EQ(log.count("Received call from cell phone +19785550177, but VPA is turned off for extension "
                            "202@pbx.example"),
                  !strcmp(c.no_vpa, "true") ? 1 : 0);
        sent();
    }
}

}  // namespace

namespace {

using namespace attendant_fixture;

// A cell phone reached over a trunk that fails is dialled again on the
// trunks after the failed leg's place in the dial plan.
TEST_F(attendant_targets_test_failover, failover_redials_after_the_failed_priority) {
    int first = incoming_fixture::add_trunk(d, "first", {{"failover", "always"}, {"codecs", "pcmu"}});
    int second = incoming_fixture::add_trunk(d, "second", {{"codecs", "pcmu"}});
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("name"), str("plan"), false, false);
    users.set(a202, str("dial_plan"), dec(plan), false, false);
    // Both entries match any number, so preference alone sets the order: 1 is the first trunk, 2
    // the second.
    for (auto [pref, trunk] : {std::pair{"1", first}, std::pair{"2", second}}) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(plan), false, false);
        dial_plan_entry.set(e, str("preference"), str(pref), false, false);
        dial_plan_entry.set(e, str("trunk"), dec(trunk), false, false);
        dial_plan_entry.set(e, str("pattern"), str("*"), false, false);
    }
    set_target(a202, "202");
    set_state_column("noise");
    // Stages a cell leg that was dialled through entry 1. Its trunk tells whether failover is
    // allowed, and its prio tells where in the plan to go on: after 1 comes preference 2, the
    // second trunk.
    int failed = add_called_leg("cell-1", a202);
    legs.set(failed, str("trunk"), dec(first), false, false);
    legs.set(failed, str("number"), str("9785550100"), false, false);
    legs.set(failed, str("prio"), str("1"), false, false);
    sent();
    run([&](attendant& a) { a.on_forward_response(503, str("cell-1"), str()); });
    auto out = sent();
    // The caller hears nothing of the 503 as long as another trunk can be tried.
    EXPECT_EQ(ended(out), "");
    int again = 0;
    // Among the legs of this call, the one that is neither the caller's nor the failed one is the
    // new attempt. It must belong to 202 again and use the second trunk.
    for (int l : legs.select(str("ref"), dec(call), 100, 0, false))
        if (l != primary && l != failed) again = l;
    ASSERT_NE(again, 0);
    EXPECT_EQ(leg_col(again, "ext"), S(dec(a202)));
    EXPECT_EQ(leg_col(again, "trunk"), S(dec(second)));
    // A trunk that allows no failover: with the caller and the failed leg
    // left, the target is unavailable.
    legs.delete_row(again);
    trunks.set(first, str("failover"), str("never"), false, false);
    // Without mailbox and camp-on the failure reaches the caller as 480, and the 503 of the trunk
    // is not passed on.
    set_ext(a202, "mb_enable", "false");
    domains.set(d, str("camp_enabled"), str("false"), false, false);
    run([&](attendant& a) { a.on_forward_response(503, str("cell-1"), str()); });
    EXPECT_EQ(ended(sent()), "480 Temporarily Unavailable");
}

}  // namespace
