// The auto attendant's handler object: its members and write-back, state
// entry, timers, what it plays and answers with, hang-ups, and the prompt
// list of every state.
#include "voice/attendant.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "../common/spoken_keys.h"
#include "calls/call_objects.h"
#include "calls/spoken_prompts.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;
using command = std::map<std::string, std::string>;

// Drives the attendant object against real rows and reads back what it leaves behind: columns in
// the call object and the commands queued for the media side. A typical test sets columns, builds
// an attendant in an inner block, calls one method and lets the block end, because the destructor
// writes the changed members back. Only then are the columns read, and sent() fetches the queued
// commands and empties the queue for the next step. Tests that must not have their members written
// back set cobj to 0 first. The call, its first leg, the domain and the accounts a201 to a203 come
// from the base fixture.
class attendant_test : public routing_fixture::routing_test_base {
protected:
    // att is the account that the call's "iu" column points to; settings is the row in the
    // attendants table that holds its options. The two ids are not interchangeable: set() needs
    // settings, while "iu" takes att.
    int att = 0, settings = 0;
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        att = add_account(d, "300", "attendants");
        settings = record_of(att);
        cobjs.set(call, str("type"), str("attendant"), false, false);
        cobjs.set(call, str("iu"), dec(att), false, false);
        // Drops the commands queued during set-up, so that a test which counts commands sees just
        // the ones it caused.
        sent();
    }
    // Changes an option of the attendant account, whereas set_col changes a column of the running
    // call. An attendant copies the call's columns into its members when it is built, so set_col
    // has to come before the construction to be seen in them.
    void set(const char* column, const char* value) { attendants.set(settings, str(column), str(value), false, false); }
    void set_col(const char* column, const char* value) { cobjs.set(call, str(column), str(value), false, false); }
    std::string col(const char* column) { return S(cobjs.get(call, str(column))); }
    // The prompt list of a state, the attendant's other columns as given.
    std::string prompts_of(const char* state, int target = 0) {
        // The state is assigned directly rather than through set_state, so nothing is played and
        // no entry commands go out. The object still writes back when it goes out of scope:
        // afterwards "is" holds this state and "i1" this target, while the dialled digits in "i1"
        // stay as the test set them.
        attendant a(call, 0);
        a.state = str(state);
        a.target = target;
        return S(a.state_prompts());
    }
    // Picks the commands of one name out of a batch that sent() has already returned, in their
    // order. Calling sent() again for a second name would find the queue empty, so tests keep the
    // batch and filter it several times.
    std::vector<command> of(const std::vector<std::string>& out, const char* name) { return commands(out, name); }
};

// --- The object ------------------------------------------------------------------

TEST_F(attendant_test, members_come_from_the_row) {
    // Column "i1" packs two members: a number, then one word of digits. Spaces before either part
    // are skipped and words after the second are dropped, so "  7  x y" gives target 7 and dialled
    // "x". Text that does not start with a number gives 0 and an empty word.
    struct {
        const char* i1;
        int target;
        const char* dialled;
    } cases[] = {
        {"5 123", 5, "123"}, {"0 ", 0, ""}, {"", 0, ""}, {"abc", 0, ""}, {"  7  x y", 7, "x"}, {"12 4 9", 12, "4"},
    };
    for (auto& c : cases) {
        set_col("i1", c.i1);
        attendant a(call, 0);
        EXPECT_EQ(a.target, c.target) << c.i1;
        EXPECT_EQ(S(a.dialled), c.dialled) << c.i1;
        a.cobj = 0;  // no write-back of what the case put there
    }
    set_col("is", "welcome");
    set_col("i2", "recordings/anonymous3.wav");
    set_col("i3", "sip:9@out");
    set_col("i4", "52");
    // Text where a number is expected reads as 0 in spare, without an error. The candidates in
    // "i6" are kept as the raw text here, "x" included; they are cut up when the select_name
    // prompts are built.
    set_col("i5", "x");
    set_col("i6", "3 x 5");
    set_col("i7", "4");
    attendant a(call, 0);
    EXPECT_EQ(a.leg, primary);  // leg 0 takes cobjs.leg
    EXPECT_EQ(S(a.call_id), "5");
    EXPECT_EQ(a.account, att);
    EXPECT_EQ(a.domain, d);
    EXPECT_EQ(a.settings, settings);
    EXPECT_EQ(S(a.state), "welcome");
    EXPECT_EQ(S(a.recording), "recordings/anonymous3.wav");
    EXPECT_EQ(S(a.redirect_to), "sip:9@out");
    EXPECT_EQ(S(a.name_digits), "52");
    EXPECT_EQ(a.spare, 0);
    EXPECT_EQ(S(a.candidates), "3 x 5");
    EXPECT_EQ(a.loops, 4);
    // A direct call to an extension: no account, the call's own domain.
    set_col("iu", "");
    attendant direct(call, 0);
    EXPECT_EQ(direct.account, 0);
    EXPECT_EQ(direct.settings, 0);
    EXPECT_EQ(direct.domain, d);
    // A call object that does not exist reads empty.
    attendant none(9999, 0);
    EXPECT_EQ(none.leg, 0);
    EXPECT_EQ(S(none.state), "");
}

// The columns start with texts that do not survive a round trip: "  7  x y" would come back as "7
// x" and "abc" as "0". The first case changes nothing and expects both untouched, so the
// write-back must compare members with what was read and not rewrite every column.
TEST_F(attendant_test, only_changed_columns_are_written_and_saved_once) {
    set_col("i5", "");
    set_col("i1", "  7  x y");
    set_col("i7", "abc");
    // The cases share one call object and build on each other, so their order matters. "dialled"
    // turns "i1" into "7 12" with the target 7 read from the row, and "target" then expects "9 12"
    // with the digits left by the case before.
    struct {
        const char* name;
        void (*change)(attendant&);
        std::map<std::string, std::string> expected;  // columns written
    } cases[] = {
        {"nothing", [](attendant&) {}, {}},
        {"state", [](attendant& a) { a.state = str("welcome"); }, {{"is", "welcome"}}},
        {"dialled", [](attendant& a) { a.dialled = str("12"); }, {{"i1", "7 12"}}},
        {"target", [](attendant& a) { a.target = 9; }, {{"i1", "9 12"}}},
        {"counts", [](attendant& a) { a.loops = 2, a.spare = 3; }, {{"i7", "2"}, {"i5", "3"}}},
        {"texts",
         [](attendant& a) { a.recording = str("r.wav"), a.redirect_to = str("9"), a.name_digits = str("5"),
                            a.candidates = str("1 2"); },
         {{"i2", "r.wav"}, {"i3", "9"}, {"i4", "5"}, {"i6", "1 2"}}},
    };
    const char* all[] = {"is", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};
    for (auto& c : cases) {
        // All eight columns are compared, not just the expected ones. A column missing from the
        // case's map must equal its value from before, which catches a write to a neighbour.
        std::map<std::string, std::string> before;
        for (const char* k : all) before[k] = col(k);
        {
            attendant a(call, 0);
            c.change(a);
        }
        for (const char* k : all) {
            auto e = c.expected.find(k);
            EXPECT_EQ(col(k), e == c.expected.end() ? before[k] : e->second) << c.name << " " << k;
        }
    }
    // With no target and the digits cleared the column reads "0 ".
    {
        // The separating space is written even when the digits are empty. Reading "0 " gives
        // target 0 and no digits again, as the table in members_come_from_the_row shows.
        attendant a(call, 0);
        a.target = 0;
        a.dialled = str();
    }
    EXPECT_EQ(col("i1"), "0 ");
}

TEST_F(attendant_test, a_handed_over_or_removed_call_object_is_left_alone) {
    {
        // The state member is changed to "welcome" before the handover, so the destructor has
        // something to write. Setting cobj to 0 is what stops it; otherwise "welcome" would
        // replace the new owner's state.
        attendant a(call, 0);
        a.state = str("welcome");
        // Another handler takes the call object and writes its own columns.
        cobjs.set(call, str("is"), str("mailbox-owned"), false, false);
        a.cobj = 0;
    }
    EXPECT_EQ(col("is"), "mailbox-owned");
    {
        attendant a(call, 0);
        a.state = str("ringing");
        a.target = 5;
        // The row disappears while the object is alive and holds changed members. Neither the
        // three calls nor the destructor may create the row again, and entering welcome must not
        // send a SetDialogState for a call that is gone.
        cobjs.delete_row(call);
        a.set_state(str("welcome"));
        a.set_first_language();
        a.record_missed_call();
    }
    EXPECT_FALSE(cobjs.has_row(call));
    EXPECT_TRUE(of(sent(), "SetDialogState").empty());
}

// --- set_state ---------------------------------------------------------------------

TEST_F(attendant_test, set_state_by_old_and_new_state) {
    set("def_file", "hello.wav");
    // What happens depends on both ends of the change. The press timer is cleared when the state
    // really changes, so welcome to welcome plays again but leaves the timer. Entering ask2 starts
    // the recording, leaving it stops it, and ask2 to ask2 does neither. An empty played text
    // means a SetDialogState with an empty PlayFile, while null means that no such command is
    // sent.
    struct {
        const char* from;
        const char* to;
        const char* segment;
        bool press_cleared;
        bool stops_recording;
        bool starts_recording;
        const char* played;  // PlayFile of the last SetDialogState; null: none
    } cases[] = {
        {"", "welcome", "dw", true, false, false, "audio_en/hello.wav space20"},
        {"welcome", "welcome", "dw", false, false, false, "audio_en/hello.wav space20"},
        {"welcome", "noise", "dr", true, false, false, "audio_moh/noise.wav"},
        {"noise", "ringing", "dr", true, false, false, "audio_en/ringback.wav"},
        {"ringing", "redirecting", "dr", true, false, false, "audio_en/pb_hold_redirect.wav"},
        {"ringing", "connected", "dt", true, false, false, nullptr},
        {"ask1", "ask2", "dw", true, false, true, ""},
        {"ask2", "ask2", "dw", false, false, false, nullptr},
        {"ask2", "ask3", "dw", true, true, false, "audio_en/pb_hold.wav space50"},
        {"ask3", "ask4", "dw", true, false, false, "audio_en/pb_hold.wav space50"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        set_col("is", c.from);
        // The recording name and the call's state are cleared for each case, because the cases
        // share one call object. A "connected" left by an earlier case would spoil the check that
        // this value appears just on entry to the connected state.
        set_col("i2", "");
        set_col("state", "");
        {
            attendant a(call, 0);
            a.set_state(str(c.to));
        }
        std::vector<std::string> out = sent();
        EXPECT_EQ(col("st"), c.segment);
        EXPECT_EQ(col("is"), c.to);
        EXPECT_EQ(col("state") == "connected", std::string(c.to) == "connected");
        int press = 0;
        // A SetDialogTimeout without Expires cancels a timer, so what is counted here is the
        // clearing of the press timer. Timers that the new state arms carry an Expires and are not
        // counted.
        for (auto& t : of(out, "SetDialogTimeout"))
            if (t["Arg1"] == "press" && t.count("Expires") == 0) press++;
        EXPECT_EQ(press, c.press_cleared ? 1 : 0);
        auto rec = of(out, "SetRecording");
        // No case both stops and starts a recording, so a single command is expected at most and
        // rec[0] is the stop when there is one. A stop is recognised by its empty RecordFile.
        ASSERT_EQ(rec.size(), (c.stops_recording ? 1u : 0u) + (c.starts_recording ? 1u : 0u));
        for (auto& r : rec) EXPECT_EQ(r["ID"], "recname");
        if (c.stops_recording) {
            EXPECT_EQ(rec[0]["RecordFile"], "");
        }
        auto states = of(out, "SetDialogState");
        if (!c.played) {
            EXPECT_TRUE(states.empty());
            continue;
        }
        ASSERT_FALSE(states.empty());
        // Looks at the last SetDialogState, since that decides what the caller hears. The prompt
        // placeholders are resolved by now: "$a/hello.wav" has become "audio_en/hello.wav" and
        // "$m/noise.wav" has become "audio_moh/noise.wav".
        EXPECT_EQ(states.back()["PlayFile"], c.played);
        EXPECT_EQ(states.back()["CallID"], "5");
    }
}

TEST_F(attendant_test, entering_ask2_answers_and_records_the_name_once) {
    set_col("is", "ask1");
    {
        attendant a(call, 0);
        a.set_state(str("ask2"));
    }
    std::vector<std::string> out = sent();
    auto states = of(out, "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["StateCode"], "200");
    EXPECT_EQ(states[0]["StateReason"], "Ok");
    EXPECT_EQ(states[0]["AnalyseDTMF"], "true");
    EXPECT_EQ(states[0]["PlayFile"], "");
    auto rec = of(out, "SetRecording");
    ASSERT_EQ(rec.size(), 1u);
    std::string first = col("i2");
    // The file sent with the recording command must be the name kept in "i2", because the
    // intercept prompt later plays the caller's name from that column.
    EXPECT_EQ(rec[0]["RecordFile"], first);
    EXPECT_EQ(rec[0]["Append"], "false");
    ASSERT_EQ(first.rfind("recordings/anonymous", 0), 0u) << first;
    // A second caller gets the next number; a recording already named is kept.
    set_col("is", "ask1");
    set_col("i2", "");
    {
        attendant a(call, 0);
        a.set_state(str("ask2"));
    }
    // The prefix "recordings/anonymous" is 20 characters long, so substr(20) of
    // "recordings/anonymous7.wav" is "7.wav", and stoi stops at the dot and gives 7. The rfind
    // check above makes sure the prefix is there before it is cut off. The test compares two
    // successive numbers and does not rely on where the counter starts.
    int n1 = std::stoi(first.substr(20)), n2 = std::stoi(col("i2").substr(20));
    EXPECT_EQ(n2, n1 + 1);
    set_col("is", "ask1");
    set_col("i2", "recordings/anonymous1.wav");
    // Removes the commands of the second entry, so that the first SetRecording found below belongs
    // to the third one.
    sent();
    {
        attendant a(call, 0);
        a.set_state(str("ask2"));
    }
    EXPECT_EQ(col("i2"), "recordings/anonymous1.wav");
    EXPECT_EQ(of(sent(), "SetRecording")[0]["RecordFile"], "recordings/anonymous1.wav");
}

// --- play and answers ----------------------------------------------------------------

TEST_F(attendant_test, play_answers_by_state) {
    // The code depends on the attendant's state and, while ringing, on the ring180 setting: 180
    // when it is on, 183 when it is off. The reason also looks at the call: welcome gives "Session
    // Progress" on a fresh call and "Ok" once the call is connected or holding. Noise, ringing,
    // busy and wait loop their audio, welcome and ask3 play it once, and PlayAlert is the opposite
    // of the loop flag.
    struct {
        const char* state;
        const char* ring180;
        const char* call_state;
        const char* code;
        const char* reason;
        bool loop;
        bool cache;
    } cases[] = {
        {"noise", "true", "", "100", "Session Progress", true, true},
        {"ringing", "true", "", "180", "Ringing", true, true},
        {"ringing", "false", "", "183", "Session Progress", true, true},
        {"busy", "false", "", "183", "Session Progress", true, false},
        {"wait", "true", "", "180", "Ringing", true, true},
        {"welcome", "true", "", "200", "Session Progress", false, false},
        {"welcome", "true", "connected", "200", "Ok", false, false},
        {"ask3", "true", "holding", "200", "Ok", false, false},
        {"busy", "true", "connected", "180", "Ok", true, false},
    };
    // The leg's picture has to travel with each of these commands, whatever the state, so it is
    // set once before the loop.
    legs.set(primary, str("pic"), str("p.jpg"), false, false);
    legs.set(primary, str("ext"), dec(a201), false, false);
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.ring180 + " " + c.call_state);
        set_setting(s_ring180, str(c.ring180), false);
        set_col("state", c.call_state);
        {
            attendant a(call, 0);
            a.state = str(c.state);
            EXPECT_TRUE(a.play(str("$a/x.wav")));
            // Keeps the case's state out of the call object, so that the next case starts from the
            // same row.
            a.cobj = 0;
        }
        auto states = of(sent(), "SetDialogState");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0]["StateCode"], c.code);
        EXPECT_EQ(states[0]["StateReason"], c.reason);
        EXPECT_EQ(states[0]["PlayLoop"], c.loop ? "true" : "false");
        EXPECT_EQ(states[0]["PlayAlert"], c.loop ? "false" : "true");
        EXPECT_EQ(states[0].count("Cache") == 1, c.cache);
        EXPECT_EQ(states[0]["Picture"], "p.jpg");
        EXPECT_EQ(states[0]["AnalyseDTMF"], "true");
    }
}

// --- timers -----------------------------------------------------------------------------

TEST_F(attendant_test, timers_by_settings) {
    // Shows the order of the three calls and which of them sends nothing. A hang-up time of 30
    // becomes 30000 ms; zero, negative, blank or non-numeric values arm no timer, and 99999999999
    // is cut to 86400000 ms, which is one day. After the prompt comes "operator" if an operator is
    // set and "loopout" if not, each after 1000 ms. The operator timeout needs both an operator
    // and a usable time, so "5" with a blank operator arms nothing.
    struct {
        const char* hangup;
        const char* timeout;
        const char* op;
        std::vector<std::string> expected;  // "Arg1/Expires" in order
    } cases[] = {
        {"30", "10", "201", {"timeout/30000", "operator/1000", "operator/10000"}},
        {"0", "", "", {"loopout/1000"}},
        {"", "abc", "201", {"operator/1000"}},
        {"abc", "5", " ", {"loopout/1000"}},
        {"-1", " 7 ", "201 x", {"operator/1000", "operator/7000"}},
        {"99999999999", "", "", {"timeout/86400000", "loopout/1000"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.hangup) + "/" + c.timeout + "/" + c.op);
        set("hangup", c.hangup);
        set("timeout", c.timeout);
        set("operator", c.op);
        {
            attendant a(call, 0);
            a.arm_hangup_timer();
            a.arm_operator_after_prompt();
            a.arm_operator_timeout();
        }
        std::vector<std::string> got;
        for (auto& t : of(sent(), "SetDialogTimeout")) {
            EXPECT_EQ(t["CallID"], "5");
            EXPECT_EQ(t["Arg2"], "");
            got.push_back(t["Arg1"] + "/" + t["Expires"]);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Covers the press timer's three outcomes and the timers of a call whose leg was deleted. Four
// seconds are sent as 4000 with the digits in Arg2, zero seconds send the same command without
// Expires to cancel, and with cobj at 0 nothing is sent, which is why two commands come from three
// calls.
TEST_F(attendant_test, press_timer_and_timers_of_a_gone_leg) {
    {
        attendant a(call, 0);
        a.arm_press_timer(4, str("d1"));
        a.arm_press_timer(0, str("x"));
        a.cobj = 0;
        a.arm_press_timer(4, str("d2"));
    }
    auto t = of(sent(), "SetDialogTimeout");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["Expires"], "4000");
    EXPECT_EQ(t[0]["Arg2"], "d1");
    EXPECT_EQ(t[1].count("Expires"), 0u);
    EXPECT_EQ(t[1]["Arg1"], "press");
    // A leg that is gone: the commands name no leg, nothing is written.
    legs.delete_row(primary);
    {
        attendant a(call, 0);
        // The value exceeds a day, and multiplied by 1000 it would not fit a 32-bit integer. The
        // expected 86400000 shows that the bound is applied to the value before it can wrap.
        a.arm_timer(99999999, str("timeout"));
        a.stop_and_drop_others();
        a.replay_intercept(str("77"));
    }
    EXPECT_EQ(col("is"), "");
    auto gone = of(sent(), "SetDialogTimeout");
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0]["Expires"], "86400000");  // bounded, never an overflow
}

// --- steps ------------------------------------------------------------------------------------

TEST_F(attendant_test, intercept_prompt_and_its_replay_to_the_called_leg) {
    // A second leg in the same call, with call id "6". The replay finds its target by that id, so
    // the announcement goes to the called person and not to the caller on "5".
    int callee = leg_create(false, str("6"), str("b@pbx"), str(), str(), call, false);
    set_col("i2", "recordings/anonymous4.wav");
    for (const char* state : {"ask3", "ask4", "ringing", "welcome", "connected"}) {
        set_col("is", state);
        {
            attendant a(call, 0);
            // The prompt exists in ask3 and ask4, but it is replayed in ask4 alone, as the size
            // check below shows. The caller's recorded name sits between the two fixed phrases, so
            // "i2" must be filled for the announcement to make sense.
            bool announces = std::string(state) == "ask3" || std::string(state) == "ask4";
            EXPECT_EQ(S(a.intercept_prompt()),
                      announces ? "$a/aa_incoming_anonymous.wav recordings/anonymous4.wav $a/aa_trying_to_reach.wav "
                                  "$a/aa_incoming_options.wav space50"
                                : "")
                << state;
            a.replay_intercept(str("6"));
        }
        auto states = of(sent(), "SetDialogState");
        ASSERT_EQ(states.size(), std::string(state) == "ask4" ? 1u : 0u) << state;
        if (states.empty()) continue;
        // The called leg is answered with 200 and hears the announcement once, not in a loop.
        // PlayAlert asks for a report at its end.
        EXPECT_EQ(states[0]["CallID"], "6");
        EXPECT_EQ(states[0]["PlayAlert"], "true");
        EXPECT_EQ(states[0]["PlayLoop"], "false");
        EXPECT_EQ(states[0]["StateCode"], "200");
        EXPECT_NE(states[0]["PlayFile"].find("recordings/anonymous4.wav"), std::string::npos);
    }
    (void)callee;
    // A leg of another call is not this call's callee.
    int stranger = cobjs.create_row(false);
    // Leg "7" exists but belongs to another call object. The replay has to check the owner as well
    // as the id, or it would speak this caller's name into a foreign call. An empty id must match
    // no leg either.
    leg_create(false, str("7"), str("c@pbx"), str(), str(), stranger, false);
    set_col("is", "ask4");
    {
        attendant a(call, 0);
        a.replay_intercept(str("7"));
        a.replay_intercept(str(""));
    }
    EXPECT_TRUE(of(sent(), "SetDialogState").empty());
}

TEST_F(attendant_test, fax_detection_and_first_language) {
    // Detection is switched on when a menu input contains an f in either case, so "2F" counts and
    // "3#" does not. Switching it off does not look at the menu, hence one command for the plain
    // inputs and two for the others.
    struct {
        const char* input;
        bool on;
    } cases[] = {{"f", true}, {"2F", true}, {"3#", false}, {"", false}};
    for (auto& c : cases) {
        set("input_7", c.input);
        {
            attendant a(call, 0);
            a.fax_detection_by_menu();
            a.fax_detection_off();
        }
        auto fax = of(sent(), "FaxDetection");
        ASSERT_EQ(fax.size(), c.on ? 2u : 1u) << c.input;
        if (c.on) {
            EXPECT_EQ(fax[0]["Fax"], "true");
        }
        EXPECT_EQ(fax.back()["Fax"], "false");
        EXPECT_EQ(fax.back()["CallID"], "5");
    }
    // Without an account there are no attendant options to consult, and then even the switch-off
    // is not sent. The account is put back afterwards, because the first language is read from its
    // settings.
    set_col("iu", "");
    {
        attendant a(call, 0);
        a.fax_detection_by_menu();
        a.fax_detection_off();
    }
    EXPECT_TRUE(of(sent(), "FaxDetection").empty());
    cobjs.set(call, str("iu"), dec(att), false, false);
    set("first_lang", "de");
    facility_log log(3, 7);
    {
        attendant a(call, 0);
        a.set_first_language();
    }
    EXPECT_EQ(log.count("Attendant: Set language to first language de"), 1);
    EXPECT_EQ(col("lang"), "de");
}

TEST_F(attendant_test, hang_up_by_side_and_state) {
    // A caller's hang-up ends the call in each of the states listed, and it counts as missed in
    // noise, ringing and redirecting but not in welcome. A called leg's hang-up ends a connected
    // call. In ask4 it merely takes the attendant back to ask3, and in ringing and welcome it
    // changes nothing.
    struct {
        const char* state;
        bool primary;
        bool ends;
        bool missed;
        const char* after;
    } cases[] = {
        {"noise", true, true, true, "noise"},       {"ringing", true, true, true, "ringing"},
        {"redirecting", true, true, true, "redirecting"}, {"welcome", true, true, false, "welcome"},
        {"connected", false, true, false, "connected"},   {"ask4", false, false, false, "ask3"},
        {"ringing", false, false, false, "ringing"},      {"welcome", false, false, false, "welcome"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.primary ? " caller" : " callee"));
        // Handling a hang-up can terminate legs and alter the call, so each case builds a fresh
        // call with both legs. The fixture's call and primary are reassigned too, because set_col
        // and col work on call.
        legs.clear();
        cobjs.delete_row(call);
        call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(d), false, false);
        cobjs.set(call, str("type"), str("attendant"), false, false);
        cobjs.set(call, str("iu"), dec(att), false, false);
        primary = leg_create(true, str("5"), str("abc@host"), str(), str(), call, false);
        int callee = leg_create(false, str("6"), str("b@pbx"), str(), str(), call, false);
        cobjs.set(call, str("leg"), dec(primary), false, false);
        set_col("is", c.state);
        set_col("i1", "202 202");
        set_col("i2", "recordings/anonymous9.wav");
        sent();
        {
            attendant a(call, 0);
            a.on_hangup(c.primary);
        }
        std::vector<std::string> out = sent();
        EXPECT_EQ(S(legs.get(callee, str("state"))) == "terminated", c.ends);
        EXPECT_EQ(S(cobjs.get(call, str("tr"))) == "missed", c.missed);
        // The call object may be gone after a hang-up, and its state is then not compared. The
        // checks on the callee's leg and on the sent commands hold either way.
        if (cobjs.has_row(call)) {
            EXPECT_EQ(col("is"), c.after);
        }
        // The caller's recorded name is a temporary file, so it is deleted once when the call
        // ends. In the cases where the call goes on the file has to stay, as ask3 still announces
        // it.
        EXPECT_EQ(of(out, "DeleteFile").size(), c.ends ? 1u : 0u);
        if (c.ends) {
            auto st = of(out, "SetDialogState");
            bool busy = false;
            for (auto& s : st)
                if (s["CallID"] == "5" && s["StateCode"] == "486" && s["StateReason"] == "Busy Here") busy = true;
            EXPECT_TRUE(busy);
        }
    }
}

TEST_F(attendant_test, mailbox_marker_at_the_end_of_an_announcement) {
    // The marker is the word "mailbox" after a number in the leg's symbol. A number alone, another
    // word, or " mailbox" without the number is not taken.
    struct {
        const char* symbol;
        bool taken;
    } cases[] = {{"", false}, {"7", false}, {"7 other", false}, {" mailbox", false}, {"7 mailbox", true}};
    // Any type of call: the marker is asked before the call's own handler,
    // which gets a "mailbox" timeout; a hunt group ringing its members
    // ignores every timer but its stage timer.
    cobjs.set(call, str("type"), str("hunt"), false, false);
    cobjs.set(call, str("is"), str("stage1"), false, false);
    for (auto& c : cases) {
        legs.set(primary, str("symbol"), str(c.symbol), false, false);
        facility_log log(LOG_APP, 7);
        EXPECT_EQ(attendant_mailbox_marker_eof(primary), c.taken) << c.symbol;
        EXPECT_EQ(log.count("Moving to next stage"), 0) << c.symbol;
        EXPECT_EQ(col("is"), "stage1") << c.symbol;
    }
    // A leg that does not exist has no symbol, so the answer is false.
    EXPECT_FALSE(attendant_mailbox_marker_eof(9999));
}

// --- prompts -------------------------------------------------------------------------------------

TEST_F(attendant_test, prompts_of_every_state) {
    // An empty mb_enable counts as on, which is why the callback prompts below offer to leave a
    // message. Setting it to "false" further down removes that offer.
    set_ext(a202, "mb_enable", "");
    users.set(a202, str("credit"), str("12.50"), false, false);
    set_col("i1", "202 202");
    // The candidate list is cut at "x", so a201 and a203 are offered and a202 is not. With
    // name_use on, a203 is announced by its recorded name, while a201 is spelt as the digits 2, 0,
    // 1.
    cobjs.set(call, str("i6"), str::format("%d %d x %d", a201, a203, a202), false, false);
    set_ext(a203, "name_use", "TRUE");
    struct {
        const char* state;
        std::string expected;
    } cases[] = {
        {"wait_digits", ""},
        {"ask2", ""},
        {"connected", ""},
        {"special", ""},
        {"noise", "$m/noise.wav"},
        {"ringing", "$t/ringback.wav"},
        {"redirecting", "$a/pb_hold_redirect.wav"},
        {"busy", "$a/aa_busy_callback.wav space50"},
        {"blocked", "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50"},
        {"no_answer", "$a/aa_no_answer.wav space50"},
        {"ask_cb", "$a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav $a/aa_leave_message.wav space50"},
        {"ask_cb2",
         "$a/aa_no_answer.wav $a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav $a/aa_leave_message.wav "
         "space50"},
        {"callback_active", "$a/bi_active.wav"},
        {"not_existing", "$a/aa_not_existing.wav space20"},
        {"name_not_existing", "$a/aa_not_existing.wav space20"},
        {"pdenied", "$a/ex_permission.wav space20"},
        {"search_name", "$a/aa_enter_first_name.wav space50"},
        {"select_name",
         "$a/aa_for.wav $a/bi_2.wav $a/bi_0.wav $a/bi_1.wav $a/bi_press_1.wav space10 $a/aa_for.wav recordings/name" +
             std::to_string(a203) + ".wav $a/bi_press_2.wav space50"},
        {"ask1", "$a/aa_say_name.wav $m/mb_beep.wav"},
        {"ask3", "$a/pb_hold.wav space50"},
        {"ask4", "$a/pb_hold.wav space50"},
        {"say_name", "$a/aa_say_extension.wav $a/bi_2.wav $a/bi_0.wav $a/bi_2.wav"},
        {"read_balance", std::string("$a/ex_your_credit.wav ") + S(speak_decimal(str("12.50")))},
        {"restore", "$m/dingdong.wav"},
        {"welcome", "$a/aa_welcome_auto.wav space20"},
        {"cell_calling",
         "$a/aa_outbound.wav $a/bi_press_1.wav $a/aa_goto_mailbox.wav $a/bi_press_2.wav $a/aa_check_credit.wav "
         "$a/bi_press_3.wav space50"},
    };
    // Each call leaves its state and target in the call object. That does no harm to the next
    // case, since prompts_of sets both before it asks for the prompts.
    for (auto& c : cases) EXPECT_EQ(prompts_of(c.state, a202), c.expected) << c.state;
    // The mailbox off, no credit, a calling-card account in the domain.
    set_ext(a202, "mb_enable", "false");
    users.set(a202, str("credit"), str(""), false, false);
    add_account(d, "400", "callingcards");
    EXPECT_EQ(prompts_of("ask_cb", a202), "$a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav space50");
    // The keys are numbered by position and not by function: with the mailbox and a credit, key 2
    // goes to the mailbox and key 3 to the balance; here key 2 is the callback and key 3 the
    // attendant. Whatever reads the key must therefore apply the same conditions as this prompt.
    EXPECT_EQ(prompts_of("cell_calling", a202),
              "$a/aa_outbound.wav $a/bi_press_1.wav $a/aa_recv_cb.wav $a/bi_press_2.wav $a/aa_goto_attendant.wav "
              "$a/bi_press_3.wav space50");
    // say_ip names the address bytes with dots between; say_ver spells the version.
    std::string ip = prompts_of("say_ip");
    EXPECT_EQ(ip.rfind("$a/aa_your_ip_is.wav", 0), 0u);
    // "space50" has seven characters, hence the offset. The address itself depends on the machine,
    // so just the two ends of the list are compared.
    EXPECT_EQ(ip.substr(ip.size() - 7), "space50");
    EXPECT_FALSE(prompts_of("say_ver").empty());
}

// Every choice the attendant offers says its key once, in the words of the
// shipped catalogues: the callback offer (1 call back, 2 message), the
// name choice, the cell-phone menu and the called person's intercept menu.
TEST_F(attendant_test, every_menu_says_its_keys) {
    using spoken_keys::expect_keys;
    set_ext(a202, "mb_enable", "");
    users.set(a202, str("credit"), str("12.50"), false, false);
    set_col("i1", "202 202");
    // The "x" ends the candidate list again, leaving two names and so the keys 1 and 2. A third
    // key would mean that a202 had slipped in.
    cobjs.set(call, str("i6"), str::format("%d %d x %d", a201, a203, a202), false, false);
    expect_keys(prompts_of("ask_cb", a202), {"1", "2"}, "ask_cb");
    expect_keys(prompts_of("ask_cb2", a202), {"1", "2"}, "ask_cb2");
    expect_keys(prompts_of("select_name", a202), {"1", "2"}, "select_name");
    expect_keys(prompts_of("cell_calling", a202), {"1", "2", "3"}, "cell_calling");
    {
        // The intercept menu is spoken to the called person and comes from intercept_prompt, not
        // from state_prompts, so prompts_of cannot be used for it.
        attendant a(call, 0);
        a.state = str("ask4");
        expect_keys(S(a.intercept_prompt()), {"1", "2", "3"}, "ask4");
    }
    // The mailbox off: no message offered, and no key for it.
    set_ext(a202, "mb_enable", "false");
    expect_keys(prompts_of("ask_cb", a202), {"1"}, "ask_cb without mailbox");
    expect_keys(prompts_of("ask_cb2", a202), {"1"}, "ask_cb2 without mailbox");
}

TEST_F(attendant_test, bad_values_in_the_prompts) {
    // A stored credit that is not an amount is not said, and logged.
    users.set(a202, str("credit"), str("abc"), false, false);
    {
        facility_log log(LOG_APP, 3);
        EXPECT_EQ(prompts_of("read_balance", a202), "$a/ex_your_credit.wav");
        EXPECT_EQ(log.count("Attendant: Credit of account " + std::to_string(a202) + " is not an amount"), 1);
    }
    // Candidates end at the first word that is not a number above 0.
    set_col("i6", "3 x 5");
    // Account 3 is given the type of an extension, so that the first candidate can be offered. The
    // 5 after "x" must not become a second choice, which is why bi_press_2 may not appear.
    users.set(3, str("type"), str("extensions"), false, false);
    std::string three = prompts_of("select_name");
    EXPECT_EQ(three.find("bi_press_2"), std::string::npos) << three;
    EXPECT_NE(three.find("bi_press_1"), std::string::npos) << three;
    set_col("i6", "0 5");
    // With 0 as the first word there are no candidates at all, and just the closing pause is left.
    EXPECT_EQ(prompts_of("select_name"), "space50");
    // An unknown state plays nothing and is logged at level 0.
    facility_log log(LOG_APP, 0);
    EXPECT_EQ(prompts_of("dancing"), "");
    EXPECT_EQ(log.count("Attendant: Illegal state dancing"), 1);
}

TEST_F(attendant_test, wait_arms_its_timer) {
    // Building the wait prompts has a side effect: it arms the "wait" timer. A usable answer_wait
    // of 3 gives 3000 ms with ringback. Zero, negative, blank, non-numeric and oversized values
    // all fall back to 1000 ms with noise, so a huge number is not cut to a day as the hang-up
    // time is.
    struct {
        const char* answer_wait;
        const char* expires;
        const char* played;
    } cases[] = {
        {"3", "3000", "$t/ringback.wav"}, {"0", "1000", "$m/noise.wav"},  {"-1", "1000", "$m/noise.wav"},
        {"", "1000", "$m/noise.wav"},     {"x", "1000", "$m/noise.wav"}, {"99999999999", "1000", "$m/noise.wav"},
    };
    for (auto& c : cases) {
        set("answer_wait", c.answer_wait);
        EXPECT_EQ(prompts_of("wait"), c.played) << c.answer_wait;
        auto t = of(sent(), "SetDialogTimeout");
        ASSERT_EQ(t.size(), 1u) << c.answer_wait;
        EXPECT_EQ(t[0]["Arg1"], "wait");
        EXPECT_EQ(t[0]["Expires"], c.expires) << c.answer_wait;
    }
}

TEST_F(attendant_test, greeting_order) {
    // Two service flags, "70" on and "71" off, serve as conditions for the alternative greetings
    // through the columns wc1 to wc5.
    int flag = add_account(d, "70", "srvflags");
    srvflags.set(record_of(flag), str("state"), str("true"), false, false);
    int off = add_account(d, "71", "srvflags");
    srvflags.set(record_of(off), str("state"), str("false"), false, false);
    // A numbered greeting is used when its flag is on, and the lowest such number wins, so wf4
    // beats wf5. A greeting with an empty condition or a flag that is off is passed over. After
    // those comes wavfile, then the default file, unless play_def is "false", which leaves just
    // "space5". A def_gap of 0 shortens the pause to space5, while 99 gives the same space20 as an
    // empty value.
    struct {
        std::map<std::string, std::string> columns;
        const char* expected;
    } cases[] = {
        {{}, "$a/aa_welcome_auto.wav space20"},
        {{{"def_file", "hi.wav"}, {"def_gap", "0"}}, "$a/hi.wav space5"},
        {{{"def_gap", "99"}}, "$a/aa_welcome_auto.wav space20"},
        {{{"play_def", "false"}}, "space5"},
        {{{"wavfile", "recordings/att.wav"}}, "recordings/att.wav space20"},
        {{{"wavfile", "recordings/att.wav"}, {"wf2", "w2.wav"}, {"wc2", "70"}}, "w2.wav space20"},
        {{{"wf1", "w1.wav"}, {"wc1", "71"}, {"wf3", "w3.wav"}, {"wc3", "70"}}, "w3.wav space20"},
        {{{"wf1", "w1.wav"}, {"wc1", ""}, {"play_def", "false"}}, "space5"},
        {{{"wf5", "w5.wav"}, {"wc5", "70"}, {"wf4", "w4.wav"}, {"wc4", "70"}}, "w4.wav space20"},
    };
    const char* columns[] = {"def_file", "def_gap", "play_def", "wavfile", "wf1", "wc1", "wf2",
                             "wc2",      "wf3",     "wc3",      "wf4",     "wc4", "wf5", "wc5"};
    for (auto& c : cases) {
        // The cases share one settings row, so every greeting column is emptied first; a leftover
        // wf2 would otherwise win in later cases.
        for (const char* k : columns) set(k, "");
        for (auto& [k, v] : c.columns) set(k.c_str(), v.c_str());
        EXPECT_EQ(prompts_of("welcome"), c.expected) << c.expected;
    }
}

TEST_F(attendant_test, menu_and_its_keys) {
    // A menu entry needs both a prompt and an input. "3#" is spoken as 3 alone and "12" as 1 and
    // 2, and gap 0 or 1 puts space5 or space10 in front. The prompt "lang" offers a change of
    // language, spoken in the language offered: a call in en hears de, and a call in de hears en.
    // It needs a single key, so "12" gives nothing, and neither does a missing second language or
    // "../x".
    struct {
        const char* prompt;
        const char* input;
        const char* gap;
        const char* call_lang;
        const char* first;
        const char* second;
        const char* expected;
    } keys[] = {
        {"support", "3#", "0", "", "", "", " space5 $a/support.wav $a/bi_3.wav"},
        {"support", "", "1", "", "", "", ""},
        {"", "4", "1", "", "", "", ""},
        {"sales", "12", "1", "", "", "", " space10 $a/sales.wav $a/bi_1.wav $a/bi_2.wav"},
        {"lang", "9", "", "en", "en", "de", " audio_de/bi_for_language.wav audio_de/bi_press_9.wav"},
        {"lang", "9", "", "de", "en", "de", " audio_en/bi_for_language.wav audio_en/bi_press_9.wav"},
        {"lang", "9", "", "de", "", "de", " audio_de/bi_for_language.wav audio_de/bi_press_9.wav"},
        {"lang", "9", "", "en", "en", "", ""},
        {"lang", "12", "", "en", "en", "de", ""},
        {"lang", "9", "", "en", "en", "../x", ""},
    };
    for (auto& k : keys) {
        set("prompt_3", k.prompt);
        set("input_3", k.input);
        set("gap_3", k.gap);
        set("first_lang", k.first);
        set("second_lang", k.second);
        // The call's own language is what the offer is measured against, so it is set for each
        // case along with the two configured languages.
        set_col("lang", k.call_lang);
        EXPECT_EQ(S(attendant_menu_prompt(call, settings, str("prompt_3"), str("input_3"), str("gap_3"))), k.expected)
            << k.prompt << " " << k.input << " " << k.call_lang;
    }
    set("prompt_3", "");
    set("input_3", "");
    // Entry 3 is emptied just above, because ask_extension includes the menu entries and a
    // leftover would show up in these lists. Each optional part follows the one before it, and
    // space20 closes the list. The switches se, sd and sl take out the extension, name and
    // operator parts when "false". The operator part also needs a numeric timeout, so "abc" drops
    // it.
    struct {
        std::map<std::string, std::string> columns;
        const char* expected;
    } menus[] = {
        {{}, "$a/aa_enter_extension_number.wav space20"},
        {{{"completion", "pound"}, {"se", "true"}}, "$a/aa_enter_extension_number_pound.wav space20"},
        {{{"se", "false"}, {"prompt_1", "sales"}, {"input_1", "1"}, {"gap_1", "0"}},
         "space5 $a/sales.wav $a/bi_1.wav space20"},
        {{{"name_trigger", "55"}}, "$a/aa_enter_extension_number.wav space10 $a/aa_dial_name_prompt.wav $a/bi_5.wav "
                                   "$a/bi_5.wav space20"},
        {{{"name_trigger", "55"}, {"sd", "false"}}, "$a/aa_enter_extension_number.wav space20"},
        {{{"timeout", "10"}, {"operator", "201"}},
         "$a/aa_enter_extension_number.wav space10 $a/aa_general_assistance.wav space20"},
        {{{"timeout", "abc"}, {"operator", "201"}}, "$a/aa_enter_extension_number.wav space20"},
        {{{"timeout", "10"}, {"operator", "201"}, {"sl", "false"}}, "$a/aa_enter_extension_number.wav space20"},
    };
    const char* columns[] = {"completion", "se", "prompt_1", "input_1", "gap_1", "name_trigger",
                             "sd",         "timeout", "operator", "sl"};
    for (auto& m : menus) {
        for (const char* k : columns) set(k, "");
        for (auto& [k, v] : m.columns) set(k.c_str(), v.c_str());
        // A menu entry returned by attendant_menu_prompt starts with a space so that it can be
        // appended. When the extension part is switched off the entry comes first, and the
        // expected list then starts with "space5", without that space.
        EXPECT_EQ(prompts_of("ask_extension"), m.expected) << m.expected;
    }
}

}  // namespace
