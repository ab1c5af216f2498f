// Agent groups: the events of a queued call - entering the line, the
// announcement cycle, the time-outs with their redirects, keys, hang-ups
// and the answers of agent legs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acd_fixture.h"
#include "core/file.h"
#include "groups/acd_selection.h"

namespace {

using namespace acd_fixture;

// The tests here work in three steps: write the queue and call columns, fire one event on a
// handler made fresh for that event, then read back what changed. What a call remembers between
// events therefore has to be in its stored row, which is why the tests can seed or damage it
// there. Commands are read with sent(), which empties its list, so a bare sent() separates one
// step from the next.
class acd_events_test : public acd_test_base {
protected:
    void timeout(const char* kind) { acd(call, 0).on_timeout(str(kind)); }
    void eof() { acd(call, 0).on_eof(); }
    std::string state() { return col(call, "is"); }
};

// gap_time holds up to two numbers of seconds: the later gap, then the first one. With "40 5" the
// first gap is 5 s and the later ones 40 s. With "40" alone the first is half of it, 20 s. Nothing
// or zeros give 15 s and 30 s. Half of 1 is 0 in whole seconds, and 15 s is expected there too. A
// huge number is capped at 604800 s, which is seven days.
TEST_F(acd_events_test, gaps_of_the_announcements) {
    struct {
        const char* gap_time;
        const char* first;
        const char* later;
    } cases[] = {{"", "mute=15000", "mute=30000"},
                 {"40", "mute=20000", "mute=40000"},
                 {"40 5", "mute=5000", "mute=40000"},
                 {"0 0", "mute=15000", "mute=30000"},
                 {"1", "mute=15000", "mute=1000"},
                 {"99999999999", "mute=604800000", "mute=604800000"}};
    // Another call is being offered: this one only enters the line.
    add_call("ringing", ago(5));
    for (auto& c : cases) {
        queue("gap_time", c.gap_time);
        // In state init the end of a prompt means that the caller now enters the line, so the
        // first gap applies.
        set_call(call, "init", ago(1));
        eof();
        auto out = sent();
        EXPECT_EQ(state(), "waiting");
        // Only the first timer is compared here, while the later gap below must be the one timer
        // armed.
        EXPECT_EQ(timers(out).front(), c.first) << c.gap_time;
        // The pair is MOHDestination/MOHDelta. It is the same on entering the line and after a
        // later prompt, and the delta has the opposite sign of the one sent when the mute timer
        // fires.
        EXPECT_EQ(moh(out).front(), "65536/4");
        // In state waiting the same event is the end of an announcement, so the later gap is
        // armed.
        set_call(call, "waiting", ago(1));
        eof();
        out = sent();
        EXPECT_EQ(timers(out), (std::vector<std::string>{c.later})) << c.gap_time;
        EXPECT_EQ(moh(out), (std::vector<std::string>{"65536/4"}));
    }
}

TEST_F(acd_events_test, the_end_of_the_welcome_prompt_enters_the_line_and_rings_the_first_caller) {
    facility_log log(LOG_APP, 7);
    set_call(call, "init", ago(2));
    eof();
    auto out = sent();
    EXPECT_EQ(log.count("ACD: Entering queue 300"), 1);
    // has_post() takes all notifications that have arrived so far and drops those that do not
    // match. A second look for another post of the same event would find nothing.
    EXPECT_TRUE(has_post("waiting", ""));
    // First in line: the first stage runs at once.
    EXPECT_EQ(state(), "ringing");
    // Three agents are logged in, yet the first stage starts a single dialog.
    EXPECT_EQ(commands(out, "StartDialog").size(), 1u);
    // A second caller waits behind it.
    int second = add_call("init", ago(1));
    acd(second, 0).on_eof();
    EXPECT_EQ(col(second, "is"), "waiting");
    EXPECT_TRUE(commands(sent(), "StartDialog").empty());
}

// The end of a prompt counts only while the caller is listening to the queue. While agents ring
// this depends on ringback: left unset it acts as on and nothing is armed, with "false" the
// announcement cycle goes on with the default gap of 30 s.
TEST_F(acd_events_test, eof_in_other_states_does_nothing) {
    for (const char* s : {"ringing", "connected", ""}) {
        set_call(call, s, ago(1));
        eof();
        EXPECT_TRUE(sent().empty()) << s;
    }
    queue("ringback", "false");
    set_call(call, "ringing", ago(1));
    eof();
    EXPECT_EQ(timers(sent()), (std::vector<std::string>{"mute=30000"}));
}

// i1 keeps the index of the last prompt and the last announced position, i2 the files to play
// next. From an empty i1 with one caller ahead, the position comes first and gives "0 1". Then
// wavfile2 gives "2 1", wavfile5 gives "5 1", and the search wraps around to "2 1", passing over
// the unset numbers.
TEST_F(acd_events_test, announcements_say_the_position_then_the_prompts_in_turn) {
    queue("readpos", "true");
    queue("wavfile2", "$m/two.wav");
    queue("wavfile5", "$m/five.wav");
    set_call(call, "waiting", str("1000"));
    // An earlier start time, 999 against 1000, puts this call ahead.
    int ahead = add_call("waiting", str("999"));
    struct {
        const char* i1;
        const char* i2;
    } steps[] = {{"0 1", "$a/pb_one_caller_ahead.wav"},
                 {"2 1", "$m/two.wav"},
                 {"5 1", "$m/five.wav"},
                 {"2 1", "$m/two.wav"}};
    for (auto& s : steps) {
        timeout("mute");
        auto out = sent();
        EXPECT_EQ(col(call, "i1"), s.i1);
        EXPECT_EQ(col(call, "i2"), s.i2);
        EXPECT_EQ(moh(out), (std::vector<std::string>{"8192/-4"}));
        // An announcement takes two timers. The mute timer chooses the files, changes the music
        // and arms prompt for 2 s later, and only the prompt timer plays what i2 holds.
        EXPECT_EQ(timers(out), (std::vector<std::string>{"prompt=2000"}));
    }
    // A new position is announced and keeps the index.
    add_call("ringing", str("998"));
    // Now 997, 998 and 999 are ahead of 1000, and the ringing call counts as well, so the position
    // is 3. The index stays at 2, which is why the next mute goes on with wavfile5 and gives "5
    // 3".
    add_call("waiting", str("997"));
    timeout("mute");
    EXPECT_EQ(col(call, "i1"), "2 3");
    EXPECT_EQ(col(call, "i2").rfind("$a/pb_there_are.wav ", 0), 0u) << col(call, "i2");
    EXPECT_NE(col(call, "i2").find(" $a/pb_callers_ahead.wav"), std::string::npos);
    // The number is spoken between the two fixed files. Without it just the two blanks would
    // remain, and the two checks above would still pass.
    EXPECT_NE(col(call, "i2"), "$a/pb_there_are.wav  $a/pb_callers_ahead.wav");
    timeout("mute");
    EXPECT_EQ(col(call, "i1"), "5 3");
    (void)ahead;
    // The prompt plays once; its end restores the music for the next gap.
    sent();
    timeout("prompt");
    auto p = played(sent());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(p[0].find("five.wav"), std::string::npos) << p[0];
    EXPECT_EQ(p[0].find(" loop"), std::string::npos);
}

// With readpos on, nobody ahead and no wavfile set, the caller hears the hold prompt. With readpos
// off there is nothing to say: i2 is emptied, the music is left alone, and a prompt timer that
// still fires finds no file to play.
TEST_F(acd_events_test, hold_wait_or_silence_when_nothing_else_is_to_be_said) {
    queue("readpos", "true");
    set_call(call, "waiting", str("1000"));
    timeout("mute");
    EXPECT_EQ(col(call, "i2"), "$a/pb_hold_wait.wav");
    EXPECT_EQ(timers(sent()), (std::vector<std::string>{"prompt=2000"}));
    queue("readpos", "");
    timeout("mute");
    auto out = sent();
    EXPECT_EQ(col(call, "i2"), "");
    EXPECT_TRUE(out.empty());
    timeout("prompt");
    EXPECT_TRUE(sent().empty());
}

// Whatever i1 holds, a value that is not two numbers in range must lead to a valid prompt. Just
// wavfile1 is set and nobody is ahead, so each case has to end at "1 0".
TEST_F(acd_events_test, damaged_memory_and_unknown_kinds_do_no_harm) {
    queue("wavfile1", "$m/one.wav");
    for (const char* bad : {"x y", "-7 2", "99999999999 1", "9", " 12"}) {
        // i1 is written again in each round because the timer replaces it with a good value.
        cobjs.set(call, str("i1"), str(bad), false, false);
        timeout("mute");
        EXPECT_EQ(col(call, "i2"), "$m/one.wav") << bad;
        EXPECT_EQ(col(call, "i1"), "1 0") << bad;
        sent();
    }
    // Kinds are compared exactly, including case: "MUTE" taken as mute would have sent music and
    // timer commands.
    for (const char* kind : {"", "MUTE", "bogus", "wait2"}) {
        timeout(kind);
        EXPECT_TRUE(sent().empty()) << kind;
        EXPECT_EQ(state(), "waiting");
    }
}

TEST_F(acd_events_test, ringing_with_ringback_holds_the_announcements) {
    queue("wavfile1", "$m/one.wav");
    set_call(call, "ringing", ago(1));
    // The prompt is stored by hand, since the mute timer does not choose one in this state. With
    // i2 empty the prompt timer would be silent anyway and the check would prove nothing.
    cobjs.set(call, str("i2"), str("$m/one.wav"), false, false);
    timeout("mute");
    timeout("prompt");
    EXPECT_TRUE(sent().empty());
    queue("ringback", "false");
    timeout("prompt");
    EXPECT_EQ(played(sent()).size(), 1u);
}

TEST_F(acd_events_test, waiting_too_long_redirects_but_never_a_ringing_call) {
    facility_log log(LOG_APP, 7);
    queue("wait_dest", "203");
    set_call(call, "ringing", ago(1));
    timeout("wait");
    EXPECT_EQ(col(call, "type"), "acd");
    EXPECT_TRUE(sent().empty());
    // A call in state next has no agent ringing, so it can be redirected like a waiting one.
    set_call(call, "next", ago(1));
    timeout("wait");
    EXPECT_EQ(log.count("ACD: Caller waited too long, redirecting to 203"), 1);
    EXPECT_EQ(col(call, "tr"), "rw");
    EXPECT_NE(col(call, "type"), "acd");
    // The notification carries the state the call was in when it left the queue, with the same
    // code as tr for the reason.
    EXPECT_TRUE(has_post("next", "rw"));
}

// Without wait_dest the timer has nowhere to send the caller, so the call stays in the queue and
// tr stays empty.
TEST_F(acd_events_test, no_wait_destination_keeps_the_call) {
    set_call(call, "waiting", ago(1));
    timeout("wait");
    EXPECT_EQ(col(call, "type"), "acd");
    EXPECT_EQ(col(call, "tr"), "");
}

// The user timer does two separate things. With jump set and the leg of 203 still alerting, 203 is
// taken out of the agents column. The call itself moves only when redirect is set, so after the
// first timer it is still ringing in the queue.
TEST_F(acd_events_test, ring_timeout_logs_out_the_silent_agents_and_redirects) {
    set_call(call, "ringing", ago(1));
    queue("jump", "203");
    agent_leg(a203, call, "alerting", "71");
    timeout("user");
    EXPECT_EQ(queue_cell("agents"), "201 202");
    EXPECT_EQ(col(call, "type"), "acd");
    EXPECT_EQ(state(), "ringing");
    queue("redirect", "203");
    timeout("user");
    EXPECT_EQ(col(call, "tr"), "rr");
    EXPECT_NE(col(call, "type"), "acd");
    EXPECT_TRUE(has_post("ringing", "rr"));
}

// A next_stage timer can fire after the call has moved on, so in the other states it must neither
// send anything nor change the state.
TEST_F(acd_events_test, next_stage_timer_only_in_ringing_or_next) {
    for (const char* s : {"waiting", "init", "connected"}) {
        set_call(call, s, ago(1));
        timeout("next_stage");
        EXPECT_TRUE(sent().empty()) << s;
        EXPECT_EQ(state(), s);
    }
    set_call(call, "next", ago(1));
    timeout("next_stage");
    EXPECT_EQ(state(), "ringing");
}

TEST_F(acd_events_test, only_single_digits_redirect) {
    queue("key1", "203");
    // "11" must not be taken for key 1, and "2" is a valid digit without a key2 destination.
    for (const char* k : {"*", "#", "11", "2", "", "a"}) {
        acd(call, 0).on_dtmf(str(k));
        EXPECT_EQ(col(call, "type"), "acd") << k;
    }
    // Even a caller already talking to an agent.
    set_call(call, "connected", ago(1));
    acd(call, 0).on_dtmf(str("1"));
    EXPECT_EQ(col(call, "tr"), "user");
    EXPECT_NE(col(call, "type"), "acd");
}

// Before an answer the reason depends on the state alone: hr while ringing, whichever side hangs
// up, and hw in the states before it. A connected caller who hangs up gives the reason normal and
// leaves tr empty.
TEST_F(acd_events_test, hang_up_reasons_then_busy_here) {
    struct {
        const char* state;
        bool primary;
        const char* tr;
        const char* reason;
    } cases[] = {{"waiting", true, "hw", "hw"},   {"init", true, "hw", "hw"},       {"next", true, "hw", "hw"},
                 {"ringing", true, "hr", "hr"},   {"connected", true, "", "normal"}, {"ringing", false, "hr", "hr"}};
    for (auto& c : cases) {
        // Each case gets a call of its own, because a hang-up ends the call.
        int x = add_call(c.state, ago(2));
        acd(x, 0).on_hangup(c.primary);
        auto out = sent();
        EXPECT_TRUE(has_post("terminated", c.reason)) << c.state;
        // The call object may already be gone after the hang-up, so tr is checked only if its row
        // is still there.
        if (cobjs.has_row(x)) EXPECT_EQ(col(x, "tr"), c.tr) << c.state;
        bool busy = false;
        for (auto& m : commands(out, "SetDialogState"))
            if (m["StateCode"] == "486" && m["StateReason"] == "Busy Here") busy = true;
        EXPECT_TRUE(busy) << c.state;
    }
    // An agent ending a connected call: the call-object code ends the rest.
    int x = add_call("connected", ago(2));
    // Empties the collector, so that the next look sees only what this hang-up posts.
    posted(300);
    acd(x, 0).on_hangup(false);
    EXPECT_TRUE(posted(1000).empty());
    EXPECT_TRUE(sent().empty());
}

// The answering leg is found by its dialog id: "77" belongs to 202, and the agent stored, logged,
// mailed and moved in the usage list all follow from that.
TEST_F(acd_events_test, an_answer_connects_once_and_offers_the_next_caller) {
    facility_log log(LOG_APP, 8);
    int book = adrbook.create_row(false);
    // i4 links the call to an address book row, and the answer writes the agent's address into
    // that row.
    cobjs.set(call, str("i4"), dec(book), false, false);
    set_call(call, "ringing", ago(3));
    int answering = agent_leg(a202, call, "alerting", "77");
    int next = add_call("waiting", ago(2));
    // usage is an order of agents. 202 stands first and must be moved to the end by its answer,
    // giving "201 202" in terms of the extensions' ids.
    queue("usage", (S(dec(a202)) + " " + S(dec(a201))).c_str());
    // With pickup the call object shows alerting until the agent answers, and connected after
    // that.
    queue("contyp", "pickup");
    queue("ecf", "true");
    queue("ecc", "Caller {ssi variable from}");
    set_ext(a202, "email_address", "a202@example.com");
    domains.set(d, str("email_from"), str("pbx@pbx.example"), false, false);
    acd(call, 0).on_alerting();
    EXPECT_EQ(col(call, "state"), "alerting");
    // Drops the commands sent so far, so that the ones read below belong to the answer.
    sent();
    EXPECT_TRUE(acd(call, 0).on_connected(str("77")));
    auto out = sent();
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(col(call, "state"), "connected");
    EXPECT_EQ(col(call, "st"), "dt");
    // ia and i3 both take the agent's id. The notifications read Extension from the first and
    // Agent from the second.
    EXPECT_EQ(col(call, "ia"), S(dec(a202)));
    EXPECT_EQ(col(call, "i3"), S(dec(a202)));
    EXPECT_EQ(queue_cell("usage"), S(dec(a201)) + " " + S(dec(a202)));
    EXPECT_NE(S(adrbook.get(book, str("agent"))).find("202@pbx.example"), std::string::npos);
    EXPECT_EQ(log.count("ACD: Connected agent 202"), 1);
    // The agent's connect e-mail waits in the spool.
    bool mailed = false;
    std::error_code ec;
    // The error code overload makes a missing spool directory an empty loop instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator("spool", ec))
        if (S(read_file(str::from(e.path().string()), true)).find("<a202@example.com>") != std::string::npos)
            mailed = true;
    EXPECT_TRUE(mailed);
    EXPECT_TRUE(has_post("connected", ""));
    EXPECT_EQ(commands(out, "ClearDialogTimeout").size(), 1u);
    EXPECT_EQ(commands(out, "ClearDialogTimeout")[0]["CallID"], "77");
    // The next caller is offered at once.
    EXPECT_EQ(col(next, "is"), "ringing");
    (void)answering;
    // A second answer is refused.
    EXPECT_FALSE(acd(call, 0).on_connected(str("78")));
    EXPECT_EQ(log.count("ACD: Call already connected"), 1);
}

// An id that matches no leg still connects the call. No agent is known then, so ia and the usage
// list stay empty.
TEST_F(acd_events_test, an_answer_of_a_leg_without_agent_sets_no_agent) {
    set_call(call, "ringing", ago(3));
    queue("contyp", "always");
    cobjs.set(call, str("state"), str("alerting"), false, false);
    EXPECT_TRUE(acd(call, 0).on_connected(str("nobody")));
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(col(call, "ia"), "");
    // "always" is not set back to connected by the answer.
    EXPECT_EQ(col(call, "state"), "alerting");
    EXPECT_EQ(queue_cell("usage"), "");
}

// A retry needs a leg with a trunk. Leg 77 has none and the second id has no leg at all, so both
// failures leave the call ringing.
TEST_F(acd_events_test, failures_of_legs_without_trunk_change_nothing) {
    set_call(call, "ringing", ago(3));
    agent_leg(a202, call, "alerting", "77");
    acd(call, 0).on_leg_failure(503, str("77"));
    acd(call, 0).on_leg_failure(503, str("no-such"));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(state(), "ringing");
}

// A cell phone of an agent reached over a trunk that fails is dialled again
// on the trunks after the failed leg's place in the queue's dial plan; the
// new leg keeps the agent and the party.
TEST_F(acd_events_test, trunk_failover_keeps_the_agent_and_the_party) {
    int first = incoming_fixture::add_trunk(d, "first", {{"failover", "always"}, {"codecs", "pcmu"}});
    int second = incoming_fixture::add_trunk(d, "second", {{"codecs", "pcmu"}});
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("name"), str("plan"), false, false);
    users.set(q, str("dial_plan"), dec(plan), false, false);
    // Both entries match every number, so the preference alone decides the order: first, then
    // second.
    for (auto [pref, trunk] : {std::pair{"1", first}, std::pair{"2", second}}) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(plan), false, false);
        dial_plan_entry.set(e, str("preference"), str(pref), false, false);
        dial_plan_entry.set(e, str("trunk"), dec(trunk), false, false);
        dial_plan_entry.set(e, str("pattern"), str("*"), false, false);
    }
    set_call(call, "ringing", ago(2));
    int failed = agent_leg(a202, call, "alerting", "cell-1");
    legs.set(failed, str("trunk"), dec(first), false, false);
    legs.set(failed, str("number"), str("9785550100"), false, false);
    // The place of the failed leg in the plan. The search goes on after preference 1 and so
    // reaches the second trunk.
    legs.set(failed, str("prio"), str("1"), false, false);
    legs.set(failed, str("party"), str("agent-party"), false, false);
    sent();
    acd(call, 0).on_leg_failure(503, str("cell-1"));
    int again = 0;
    // The new leg is the one in this call that is neither the caller's nor the failed one.
    for (int l : legs.select(str("ref"), dec(call), 100, 0, false))
        if (l != primary && l != failed) again = l;
    ASSERT_NE(again, 0);
    EXPECT_EQ(S(legs.get(again, str("ext"))), S(dec(a202)));
    EXPECT_EQ(S(legs.get(again, str("party"))), "agent-party");
    EXPECT_EQ(S(legs.get(again, str("trunk"))), S(dec(second)));
    EXPECT_EQ(state(), "ringing");
    // No failover on this trunk: nothing new.
    legs.delete_row(again);
    trunks.set(first, str("failover"), str("never"), false, false);
    acd(call, 0).on_leg_failure(503, str("cell-1"));
    // The caller's leg and the failed one are left, as the leg of the first retry was deleted
    // above.
    EXPECT_EQ(legs.count(str("ref"), dec(call)), 2);
}

}  // namespace
