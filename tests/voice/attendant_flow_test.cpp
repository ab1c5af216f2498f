// The attendant's call start, the responses of its called legs, the ends
// of playback and the dialog timers.
#include <gtest/gtest.h>
#include <string.h>

#include "attendant_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "messaging/account_events.h"
#include "voice/attendant_reset.h"

namespace {

using namespace attendant_fixture;

// Since run builds a new attendant for each event, whatever has to last from one event to the next
// must be in the call object's or leg's columns. The tests therefore set up a situation by writing
// columns and judge it by reading them back.
class attendant_flow_test : public attendant_fixture::attendant_test_base {};

// The From number 9782010000 has to match the entry +19782010000, so it is brought to
// international form before the lookup. An entry with a user belongs to that account, one without
// to the whole domain. The notice follows what was called, not who owns the entry: an extension
// gets its own even when the domain's entry matched.
TEST_F(attendant_flow_test, black_listed_caller_is_dropped) {
    struct {
        bool auto_attendant;
        const char* entry_owner;  // "callee" or "domain"
        const char* note;
    } cases[] = {
        {false, "callee", "send_extension_blacklist_email"},
        {false, "domain", "send_extension_blacklist_email"},  // the called account is an extension
        {true, "domain", "send_domain_blacklist_email"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.note);
        // Entries and notices of the previous case would otherwise match or be counted again.
        adrbook.clear();
        messaging_requests.clear();
        int r = adrbook.create_row(false);
        adrbook.set(r, str("number"), str("+19782010000"), false, false);
        adrbook.set(r, str("type"), str("black"), false, false);
        adrbook.set(r, str("domain"), dec(d), false, false);
        if (!strcmp(c.entry_owner, "callee")) adrbook.set(r, str("user"), dec(a202), false, false);
        cobjs.set(call, str("from"), str("<sip:9782010000@pbx.example>;tag=x"), false, false);
        // The previous case ended this leg with 486; an empty state lets the next one answer it
        // afresh.
        legs.set(primary, str("state"), str(), false, false);
        facility_log log(LOG_APP, 5);
        bool welcome = true;
        run([&](attendant& a) { welcome = a.new_call(c.auto_attendant ? 0 : a202, c.auto_attendant); });
        EXPECT_FALSE(welcome);
        EXPECT_EQ(log.count("Attendant: Caller +19782010000 is on black list, dropping the call"), 1);
        EXPECT_EQ(ended(sent()), "486 Black listed Number");
        ASSERT_EQ(messaging_requests.size(), 1u);
        // rfind from position 0 tests that the request begins with the note's name.
        EXPECT_EQ(S(messaging_requests[0]).rfind(c.note, 0), 0u) << S(messaging_requests[0]);
        EXPECT_EQ(col(call, "state"), "idle");
    }
}

// The list belongs to the called account 202 and names 203 alone, so caller 201 is refused. Before
// the call is connected the refusal is a final 403. Afterwards a final code would cut off the
// announcement, so the state becomes pdenied and no code of 300 or more is sent.
TEST_F(attendant_flow_test, call_permission_refused) {
    caller_is_extension(a201);
    set_ext(a202, "pcall", "203");
    run([&](attendant& a) { EXPECT_FALSE(a.new_call(a202, false)); });
    EXPECT_EQ(ended(sent()), "403 Forbidden");
    // A connected caller hears why instead.
    legs.set(primary, str("state"), str(), false, false);
    cobjs.set(call, str("state"), str("connected"), false, false);
    run([&](attendant& a) { a.new_call(a202, false); });
    EXPECT_EQ(state(), "pdenied");
    EXPECT_EQ(ended(sent()), "");
}

// A trunk caller begins in wait, an extension caller in welcome. The trigger "start", in any case
// of letters, takes precedence over both and opens the name search, where new_call returns false.
// Another trigger such as *9 does not change the beginning.
TEST_F(attendant_flow_test, auto_attendant_first_state) {
    struct {
        bool trunk;
        const char* name_trigger;
        const char* state;
        bool welcome_started;
    } cases[] = {
        {true, "", "wait", true},
        {false, "", "welcome", true},
        {false, "START", "search_name", false},
        {true, "start", "search_name", false},
        {false, "*9", "welcome", true},
    };
    int aa = make_auto_attendant();
    int t = incoming_fixture::add_trunk(d, "t1");
    for (auto& c : cases) {
        SCOPED_TRACE(c.state);
        attendants.set(record_of(aa), str("name_trigger"), str(c.name_trigger), false, false);
        legs.set(primary, str("trunk"), c.trunk ? dec(t) : str(), false, false);
        // The state of the previous case must be gone, or it could pass for the result of this
        // one.
        set_state_column("");
        cobjs.set(call, str("state"), str(), false, false);
        bool started = false;
        run([&](attendant& a) { started = a.new_call(0, true); });
        EXPECT_EQ(started, c.welcome_started);
        EXPECT_EQ(state(), c.state);
        auto out = sent();
        EXPECT_EQ(ended(out), "");
        EXPECT_FALSE(commands(out, "SetDialogState").empty());
        if (c.welcome_started) {
            EXPECT_EQ(col(call, "state"), "connected");
        }
    }
}

// Ringing replaces whatever state was there, here noise, and brings the call object to alerting.
// An answer normally leads to connected and returns true, even for a leg id that does not exist.
TEST_F(attendant_flow_test, ringing_and_answer) {
    set_target(a202, "202");
    set_state_column("noise");
    int called = add_called_leg("callee-1", a202);
    run([&](attendant& a) { a.on_ringing(str("callee-1")); });
    EXPECT_EQ(state(), "ringing");
    EXPECT_EQ(col(call, "state"), "alerting");
    auto out = sent();
    bool cancelled = false;
    // A SetDialogTimeout without an expiry cancels a timer, so this looks for the cancelling of
    // the "timeout" kind among the commands.
    for (auto& t : commands(out, "SetDialogTimeout")) cancelled |= t["Arg1"] == "timeout" && t["Expires"].empty();
    EXPECT_TRUE(cancelled);
    bool answer = false;
    run([&](attendant& a) { answer = a.on_answer(str("callee-1")); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(state(), "connected");
    run([&](attendant& a) { answer = a.on_answer(str("no-such-leg")); });
    EXPECT_TRUE(answer);
    // The recorded-name intercept: the answering person hears the caller's
    // name, the other rung devices stop.
    set_state_column("ask3");
    // A second device of the same account is still ringing when the first one answers.
    int other = add_called_leg("callee-2", a202);
    sent();
    // From ask3 the answer returns false and leads to ask4 instead of connected. The second device
    // is terminated with 1487, while the answering leg and the caller's leg must both live on for
    // the next step of the dialogue.
    run([&](attendant& a) { answer = a.on_answer(str("callee-1")); });
    EXPECT_FALSE(answer);
    EXPECT_EQ(state(), "ask4");
    EXPECT_EQ(leg_col(other, "state"), "terminated");
    EXPECT_NE(leg_col(called, "state"), "terminated");
    EXPECT_NE(leg_col(primary, "state"), "terminated");
    bool ended_1487 = false;
    for (auto& s : commands(sent(), "SetDialogState")) ended_1487 |= s["StateCode"] == "1487";
    EXPECT_TRUE(ended_1487);
}

// With an auto-attendant account there is a menu to go back to, so busy and blocked return to
// ask_extension instead of ending the call. The end of the welcome text arms the operator timer
// from the account's timeout column: "9" seconds become 9000 milliseconds. The states ringing and
// wait stay as they are when their playback ends.
TEST_F(attendant_flow_test, end_of_playback_by_state) {
    int aa = make_auto_attendant();
    attendants.set(record_of(aa), str("operator"), str("203"), false, false);
    attendants.set(record_of(aa), str("timeout"), str("9"), false, false);
    struct {
        const char* from;
        const char* to;
        const char* timer;  // armed kind, or empty
    } cases[] = {
        {"welcome", "ask_extension", "operator"}, {"ringing", "ringing", ""},
        {"busy", "ask_extension", ""},            {"blocked", "ask_extension", ""},
        {"name_not_existing", "search_name", ""}, {"ask1", "ask2", ""},
        {"say_ip", "ask_extension", ""},          {"read_balance", "cell_calling", ""},
        {"wait", "wait", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.from);
        set_state_column(c.from);
        // Reading the output empties it, so a timer found below was armed by this event.
        sent();
        run([&](attendant& a) { a.on_eof(); });
        EXPECT_EQ(state(), c.to);
        auto kinds = armed(sent());
        if (*c.timer) {
            EXPECT_EQ(kinds[c.timer], "9000");
        }
    }
    facility_log log(LOG_APP, 0);
    // An unknown state is logged and left as it is, not replaced by a default.
    set_state_column("bogus");
    run([&](attendant& a) { a.on_eof(); });
    EXPECT_EQ(log.count("Attendant: Illegal state bogus"), 1);
    EXPECT_EQ(state(), "bogus");
}

// The restore code's dialogue ends in the frame's reboot (installed at
// start-up), refused outside an appliance build.
TEST_F(attendant_flow_test, end_of_the_restore_prompt_reboots) {
    // Both messages are expected: the host control's refusal and then the attendant's own report
    // that the reboot did not happen.
    facility_log log(LOG_GENERAL, 0);
    set_state_column("restore");
    run([&](attendant& a) { a.on_eof(); });
    EXPECT_EQ(log.count("Host control: reboot refused, not an appliance build"), 1);
    EXPECT_EQ(log.count("Reboot failed"), 1);
}

// No auto-attendant account serves this call, so there is no menu to return to and the end of the
// announcement ends the caller with 486. Compare busy and blocked in end_of_playback_by_state,
// which go back to the menu.
TEST_F(attendant_flow_test, end_of_playback_ends_direct_calls) {
    for (const char* s : {"busy", "no_answer", "not_existing", "blocked", "callback_active"}) {
        SCOPED_TRACE(s);
        legs.set(primary, str("state"), str(), false, false);
        set_state_column(s);
        run([&](attendant& a) { a.on_eof(); });
        EXPECT_EQ(ended(sent()), "486 Busy Here");
    }
}

// The number in welcome_loop says at which end of the menu the repeating stops. With "3", the
// first two ends play the welcome again and the third arms a one-second timer: operator if one is
// set, loopout if not. An empty, zero or non-numeric value sets no limit.
TEST_F(attendant_flow_test, welcome_loop_counts_menu_repetitions) {
    int aa = make_auto_attendant();
    struct {
        const char* loop;
        const char* operator_;
        int rounds;  // menu ends before the loop-out or operator step
        const char* after;
    } cases[] = {
        {"3", "", 3, "loopout"}, {"3", "203", 3, "operator"}, {"1", "", 1, "loopout"},
        {"", "", -1, ""},        {"0", "", -1, ""},           {"abc", "", -1, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.loop) + "/" + c.operator_);
        attendants.set(record_of(aa), str("welcome_loop"), str(c.loop), false, false);
        attendants.set(record_of(aa), str("operator"), str(c.operator_), false, false);
        // The attendant is rebuilt for each event, so the count of repetitions has to be kept in
        // the call object; emptying i7 starts the next case from zero.
        cobjs.set(call, str("i7"), str(), false, false);
        int first_timer_round = 0;
        // Six rounds are twice the largest limit in the table. If no timer has appeared by then,
        // first_timer_round stays 0, which stands for no limit.
        for (int round = 1; round <= 6 && !first_timer_round; round++) {
            // A repeated welcome has moved the state on, so it is put back to the end of the menu
            // before the next round.
            set_state_column("ask_extension");
            sent();
            run([&](attendant& a) { a.on_eof(); });
            auto kinds = armed(sent());
            if (!kinds.empty()) {
                first_timer_round = round;
                if (*c.after) {
                    EXPECT_EQ(kinds[c.after], "1000");
                }
                EXPECT_EQ(state(), "ask_extension");
            } else {
                // Here "0" and "abc" differ from an empty value: they set no limit but still play
                // the welcome again, while an empty column leaves the menu waiting.
                EXPECT_EQ(state(), *c.loop ? "welcome" : "ask_extension");
            }
        }
        EXPECT_EQ(first_timer_round, c.rounds < 0 ? 0 : c.rounds);
    }
}

// The kinds timeout and loopout end the caller with 486, wait goes on to the welcome, and operator
// turns the call into a direct one to 203. An unknown kind is logged and changes nothing. A star
// in the state column means that the state is not compared.
TEST_F(attendant_flow_test, timeouts_by_kind) {
    int aa = make_auto_attendant();
    attendants.set(record_of(aa), str("operator"), str("203"), false, false);
    struct {
        const char* kind;
        const char* state_before;
        const char* state_after;  // "" when the call object left the attendant
        const char* end;
        const char* type_after;
    } cases[] = {
        {"timeout", "ask_extension", "ask_extension", "486 Busy Here", "attendant"},
        {"loopout", "ask_extension", "ask_extension", "486 Busy Here", "attendant"},
        {"wait", "wait", "welcome", "", "attendant"},
        {"bogus", "welcome", "welcome", "", "attendant"},
        {"operator", "ask_extension", "*", "", "attendant"},  // routed to 203 as a new extension call
    };
    // The operator case needs a device to ring: the StartDialog checked below goes to this
    // registered address.
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        legs.set(primary, str("state"), str(), false, false);
        // The operator case takes the account off the call object, so every case starts by putting
        // it back.
        cobj_set_ivr(call, aa, str("attendant"));
        set_state_column(c.state_before);
        facility_log log(LOG_APP, 8);
        run([&](attendant& a) { a.on_timeout(str(c.kind), str()); });
        EXPECT_EQ(log.count("Attendant: Timeout (" + std::string(c.kind) + ")"), 1);
        auto out = sent();
        EXPECT_EQ(ended(out), c.end);
        if (*c.state_after != '*') {
            EXPECT_EQ(state(), c.state_after);
        }
        EXPECT_EQ(col(call, "type"), c.type_after);
        if (!strcmp(c.kind, "operator")) {
            EXPECT_EQ(col(call, "iu"), "");  // now a direct call to 203
            auto starts = commands(out, "StartDialog");
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0]["URI"], "sip:203@192.0.2.3");
        }
    }
}

// The value "1" in the leg's symbol column holds the mailbox back once. The first expiry turns it
// into "1 mailbox" and the call stays with the attendant; an expiry that finds the mark already
// there moves the call to the mailbox. With an empty symbol the first expiry moves it at once, and
// the diversion then gives no-answer as its reason.
TEST_F(attendant_flow_test, mailbox_timer_with_confirmation_key_only_marks_the_leg) {
    set_target(a202, "202");
    set_state_column("ringing");
    struct {
        const char* symbol;
        const char* symbol_after;
        bool to_mailbox;
    } cases[] = {
        {"1", "1 mailbox", false},
        {"1 mailbox", "1 mailbox", true},
        {"", "", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        // A case that ended in the mailbox has changed the call object's type, so it is made an
        // attendant call again.
        cobj_set_ivr(call, 0, str("attendant"));
        set_state_column("ringing");
        legs.set(primary, str("state"), str(), false, false);
        legs.set(primary, str("symbol"), str(c.symbol), false, false);
        run([&](attendant& a) { a.on_timeout(str("mailbox"), str()); });
        EXPECT_EQ(leg_col(primary, "symbol"), c.symbol_after);
        EXPECT_EQ(col(call, "type"), c.to_mailbox ? "mailbox" : "attendant");
        if (c.to_mailbox) {
            EXPECT_NE(col(call, "diversion").find("reason=no-answer"), std::string::npos);
        }
        sent();
    }
    // Nothing while the called person hears the recorded name.
    cobj_set_ivr(call, 0, str("attendant"));
    set_state_column("ask4");
    legs.set(primary, str("symbol"), str(), false, false);
    // In ask4 none of these three timers may move the call or send a state to a leg, or the person
    // who has just picked up would lose it.
    for (const char* kind : {"mailbox", "noanswer", "extension"}) {
        run([&](attendant& a) { a.on_timeout(str(kind), str()); });
        EXPECT_EQ(col(call, "type"), "attendant");
        EXPECT_EQ(state(), "ask4");
    }
    EXPECT_TRUE(commands(sent(), "SetDialogState").empty());
}

// The columns are filled with "x" first so that the reset has something to clear. Afterwards the
// call object has no account in iu, its leg column points to the leg passed in instead of the
// caller's first one, and a single SetMohFile command has been sent.
TEST_F(attendant_flow_test, reset_makes_a_plain_attendant_call) {
    int aa = make_auto_attendant();
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        cobjs.set(call, str(column), str("x"), false, false);
    int other = add_called_leg("callee-1", a202);
    attendant_reset_call(call, other);
    EXPECT_EQ(col(call, "type"), "attendant");
    EXPECT_EQ(col(call, "iu"), "");
    (void)aa;
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"}) {
        EXPECT_EQ(col(call, column), "");
    }
    EXPECT_EQ(col(call, "leg"), S(dec(other)));
    auto moh = commands(sent(), "SetMohFile");
    ASSERT_EQ(moh.size(), 1u);
}

}  // namespace
