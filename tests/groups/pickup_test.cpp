// Call pickup and intercept: directed pickup by the target's type with its
// permission and age checks, undirected pickup by the pickup list or the
// domain, and the three ways of joining a connected call.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "core/time.h"
#include "groups/call_tap.h"
#include "groups/pickup.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Milliseconds, as the clock hook delivers them. The "ss" column of a call holds seconds with a
// fraction, so "4990.000" is the moment 4990000 on this clock.
uint64_t fake_now_ms = 0;
void fake_clock(uint64_t& ms) { ms = fake_now_ms; }

// Every test starts with two calls: the base fixture's call from 201 to 202, made to ring here on
// a second leg, and a call of 203's own, whose leg is the one that asks for the pickup. Successful
// lookups of the first call give primary, the caller's leg, and not ringing_leg.
class pickup_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        timestamp::set_wall_clock(fake_clock);
        // With the ringing time of 4990.000 set below, the call is 10 seconds old by default, so
        // tests that leave the clock alone are never refused for age.
        fake_now_ms = 5000000;
        // 201 calls 202, whose phone rings (leg "6").
        cobjs.set(call, str("type"), str("attendant"), false, false);
        cobjs.set(call, str("is"), str("ringing"), false, false);
        cobjs.set(call, str("ss"), str("4990.000"), false, false);
        ringing_leg = leg_create(false, str("6"), str("r6@pbx"), cobjs.get(call, str("to")),
                                 cobjs.get(call, str("from")), call, false);
        legs.set(ringing_leg, str("ext"), dec(a202), false, false);
        // 203 picks up from its own call (leg "9").
        own_call = cobjs.create_row(false);
        cobjs.set(own_call, str("domain"), dec(d), false, false);
        cobjs.set(own_call, str("type"), str("starcode"), false, false);
        own = leg_create(true, str("9"), str("o9@host"), str("<sip:203@pbx.example>"), str("<sip:*87@pbx.example>"),
                         own_call, false);
        cobjs.set(own_call, str("leg"), dec(own), false, false);
        // Reading the sent commands also empties the list. Dropping the result here keeps what the
        // setup queued out of the counts made by the tests.
        sent();
    }
    void TearDown() override {
        timestamp::set_wall_clock(nullptr);
        routing_fixture::routing_test_base::TearDown();
    }
    // A call object of a group with its caller's leg.
    int group_call(int group, const char* type, const char* state, const char* since = "") {
        // The parts a group pickup looks at are the group's account in "iu", the state in "is" and
        // the start of that state in "ss". The call's row goes into the leg's call id, which keeps
        // the ids of several group calls apart.
        int c = cobjs.create_row(false);
        cobjs.set(c, str("domain"), dec(d), false, false);
        cobjs.set(c, str("type"), str(type), false, false);
        cobjs.set(c, str("iu"), dec(group), false, false);
        cobjs.set(c, str("is"), str(state), false, false);
        cobjs.set(c, str("ss"), str(since), false, false);
        int l = leg_create(true, str(), str::format("g%d@host", c), str("<sip:9@pbx.example>"), str("<sip:x@pbx>"), c,
                           false);
        cobjs.set(c, str("leg"), dec(l), false, false);
        return c;
    }
    int leg_of(int c) { return cobjs.get(c, str("leg")).to_int(); }
    int ringing_leg = 0, own_call = 0, own = 0;
};

TEST_F(pickup_test, extension_call_after_the_minimum_age) {
    // The call has rung since 4990000, so this is an age of 500 ms, which is refused and logged
    // with the difference. At 4991500 below the age is 1500 ms and the same request succeeds.
    fake_now_ms = 4990500;
    {
        facility_log log(LOG_APP, 4);
        EXPECT_EQ(find_pickup_call(a203, own, str("202"), true), 0);
        EXPECT_EQ(log.count("Ignoring directed pickup request for call leg because the difference of 500 is too short"),
                  1);
    }
    fake_now_ms = 4991500;
    EXPECT_EQ(find_pickup_call(a203, own, str("202"), true), primary);
    // Not ringing (connected), or not an extension call: nothing.
    for (const char* state : {"connected", "ringing"}) {
        cobjs.set(call, str("is"), str(state), false, false);
        cobjs.set(call, str("type"), str(std::string(state) == "ringing" ? "extcall" : "attendant"), false, false);
        EXPECT_EQ(find_pickup_call(a203, own, str("202"), true), 0) << state;
    }
}

TEST_F(pickup_test, permission_follows_dialog_watching) {
    // The list belongs to the target, 202, and names who may watch it. 203 matches neither "201"
    // nor "5*" and is refused; "20*" further down covers 203 by its prefix.
    users.set(a202, str("dialog_subscribe"), str("201 5*"), false, false);
    facility_log log(LOG_APP, 7);
    EXPECT_EQ(find_pickup_call(a203, own, str("202"), true), 0);
    EXPECT_EQ(log.count("User 203 has not permission to pick up a call from 202"), 1);
    users.set(a202, str("dialog_subscribe"), str("201 20*"), false, false);
    EXPECT_EQ(find_pickup_call(a203, own, str("202"), true), primary);
}

TEST_F(pickup_test, hunt_group_lowest_row_not_connected) {
    int group = add_account(d, "600", "hunts");
    int connected = group_call(group, "hunt", "connected");
    // This call is created before the stage1 call and is the one expected, so the order of rows
    // decides and not the stage. The connected call has the lowest row of the three and must be
    // passed over.
    int stage2 = group_call(group, "hunt", "stage2");
    group_call(group, "hunt", "stage1");
    (void)connected;
    EXPECT_EQ(find_pickup_call(a203, own, str("600"), true), leg_of(stage2));
}

TEST_F(pickup_test, agent_group_ringing_then_next_then_longest_waiting) {
    int queue = add_account(d, "650", "acds");
    // The two waiting calls differ in "ss" alone: 200.900 is earlier than 300.100 and so has
    // waited longer, although its row comes second.
    group_call(queue, "acd", "waiting", "300.100");
    int longest = group_call(queue, "acd", "waiting", "200.900");
    int next = group_call(queue, "acd", "next", "100.000");
    int ringing = group_call(queue, "acd", "ringing", "400.000");
    EXPECT_EQ(find_pickup_call(a203, own, str("650"), true), leg_of(ringing));
    // Removing each winner uncovers the next rank. The ringing call won with the latest time of
    // all, 400.000, which shows that the state is weighed before the waiting time.
    cobjs.delete_row(ringing);
    EXPECT_EQ(find_pickup_call(a203, own, str("650"), true), leg_of(next));
    cobjs.delete_row(next);
    EXPECT_EQ(find_pickup_call(a203, own, str("650"), true), leg_of(longest));
}

TEST_F(pickup_test, ivr_node_and_unsupported_targets) {
    int node = add_account(d, "800", "ivrnodes");
    // A call at an IVR node is found even with an empty state, unlike the hunt and agent group
    // calls, which are chosen by theirs.
    int waiting = group_call(node, "ivrnode", "");
    EXPECT_EQ(find_pickup_call(a203, own, str("800"), true), leg_of(waiting));
    add_account(d, "700", "orbits");
    facility_log log(LOG_APP, 7);
    EXPECT_EQ(find_pickup_call(a203, own, str("700"), true), 0);
    // Both lookups of 700 give 0, yet the message is expected once for the two: the last argument
    // decides whether this refusal is logged.
    EXPECT_EQ(find_pickup_call(a203, own, str("700"), false), 0);
    EXPECT_EQ(log.count("Cannot perform directed pick up for account 700 with type orbits"), 1);
    EXPECT_EQ(find_pickup_call(a203, own, str("nobody"), true), 0);
    EXPECT_EQ(find_pickup_call(a203, own, str(), true), 0);
}

TEST_F(pickup_test, undirected_pickup_order) {
    int queue = add_account(d, "650", "acds");
    int group = add_account(d, "600", "hunts");
    int queued = group_call(queue, "acd", "waiting", "10.000");
    // Domain-wide: hunt before extension before agent-group calls, no age check.
    fake_now_ms = 4990100;
    // The ringing call is only 100 ms old at this clock, an age that a directed pickup refuses.
    // Each winner below is then set to connected so that the next kind of call comes up.
    int hunting = group_call(group, "hunt", "stage1");
    EXPECT_EQ(find_undirected_pickup_call(a203, own), leg_of(hunting));
    cobjs.set(hunting, str("is"), str("connected"), false, false);
    EXPECT_EQ(find_undirected_pickup_call(a203, own), primary);
    cobjs.set(call, str("is"), str("connected"), false, false);
    EXPECT_EQ(find_undirected_pickup_call(a203, own), leg_of(queued));
    cobjs.set(queued, str("is"), str("connected"), false, false);
    facility_log log(LOG_APP, 7);
    EXPECT_EQ(find_undirected_pickup_call(a203, own), 0);
    EXPECT_EQ(log.count("Undirected call pickup failed"), 1);
    // A pickup list: only its targets, with the directed checks.
    cobjs.set(call, str("is"), str("ringing"), false, false);
    cobjs.set(hunting, str("is"), str("stage1"), false, false);
    // The only call of 650 is connected by now, so the search goes on to 202, whose call is 5000
    // ms old and passes the age check. The hunt call is back in stage1 but 600 is not listed, so
    // it is not taken.
    set_ext(a203, "pickups", "650 202");
    fake_now_ms = 4995000;
    EXPECT_EQ(find_undirected_pickup_call(a203, own), primary);
    // With 650 alone the result is 0 although the calls of 600 and 202 could both be taken: a list
    // that yields nothing does not fall back to the whole domain.
    set_ext(a203, "pickups", "650");
    facility_log again(LOG_APP, 7);
    EXPECT_EQ(find_undirected_pickup_call(a203, own), 0);
    EXPECT_EQ(again.count("Undirected call pickup failed"), 1);
}

TEST_F(pickup_test, intercept_modes) {
    // The call is connected: 201 (leg "5") with 202 (leg "6").
    struct row {
        const char* mode;
        // Each entry reads "leg>added destination" in the order sent. Barge joins 203's leg "9"
        // with both parties in both directions; teach leaves out "9>5", so 201's leg does not get
        // 203 added; listen makes no such joins at all.
        std::vector<std::string> joins;
        // An empty text here asks nothing of PlayFile, because find of an empty text succeeds at
        // position 0.
        const char* own_file;
        const char* dtmf;
        size_t tones;
    } rows[] = {
        {"barge", {"9>6", "9>5", "6>9", "5>9"}, "dingdong.wav", "false", 2},
        {"teach", {"9>6", "6>9", "5>9"}, "", "false", 0},
        {"listen", {}, "", "true", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        // The same own leg serves all three modes, so the column is emptied to let a value found
        // after the call come from this pass.
        legs.set(own, str("listener"), str(), false, false);
        ASSERT_TRUE(tap_call(ringing_leg, own, str(r.mode)));
        // The list is taken once and kept, since a second call of sent would find it empty. The
        // checks below each pick their commands out of this copy.
        std::vector<std::string> out = sent();
        EXPECT_EQ(S(legs.get(own, str("tap"))), r.mode);
        std::vector<std::string> joins;
        for (auto& c : commands(out, "ChangeRTPDest")) joins.push_back(c["CallID"] + ">" + c["Add"]);
        EXPECT_EQ(joins, r.joins);
        auto answer = commands(out, "SetDialogState");
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["CallID"], "9");
        EXPECT_EQ(answer[0]["StateCode"], "200");
        EXPECT_NE(answer[0]["PlayFile"].find(r.own_file), std::string::npos);
        EXPECT_EQ(answer[0]["AnalyseDTMF"], r.dtmf);
        auto tones = commands(out, "SetPlayfile");
        EXPECT_EQ(tones.size(), r.tones);
        for (auto& t : tones) EXPECT_NE(t["PlayFile"].find("dingdong.wav"), std::string::npos);
        auto listeners = commands(out, "SetListener");
        if (std::string(r.mode) == "listen") {
            ASSERT_EQ(listeners.size(), 1u);
            EXPECT_EQ(listeners[0]["CallID"], "6");
            EXPECT_EQ(listeners[0]["Add"], "9");
            // The listening leg remembers the row of the leg it listens to, as a decimal text,
            // while the command itself names both legs by their call ids.
            EXPECT_EQ(S(legs.get(own, str("listener"))), S(dec(ringing_leg)));
        } else {
            EXPECT_TRUE(listeners.empty());
        }
    }
}

TEST_F(pickup_test, intercept_needs_exactly_two_legs) {
    // The added leg has not ended, so it counts as a third party and the intercept is refused.
    // Deleting it and then primary leaves one leg, which is refused just the same.
    int third = leg_create(false, str("7"), str("t7@pbx"), str("<sip:x@pbx>"), str("<sip:y@pbx>"), call, false);
    facility_log log(LOG_APP, 5);
    EXPECT_FALSE(tap_call(ringing_leg, own, str("barge")));
    EXPECT_EQ(log.count("Cannot intercept call because there are 3 call legs"), 1);
    legs.delete_row(third);
    legs.delete_row(primary);
    EXPECT_FALSE(tap_call(ringing_leg, own, str("listen")));
    EXPECT_EQ(log.count("Cannot intercept call because there are 1 call legs"), 1);
    EXPECT_FALSE(tap_call(9999, own, str("listen")));
    // This covers all the refused attempts together, the one with the unknown row 9999 included: a
    // refusal comes before anything is sent and before "tap" is written.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(S(legs.get(own, str("tap"))), "");
}

TEST_F(pickup_test, intercept_after_a_fork_ignores_the_forks_that_lost) {
    // Two more registrations of the callee rang and were ended when leg
    // "6" answered; their rows wait for their hang-up.
    int lost1 = leg_create(false, str("7"), str("f7@pbx"), str("<sip:x@pbx>"), str("<sip:y@pbx>"), call, false);
    int lost2 = leg_create(false, str("8"), str("f8@pbx"), str("<sip:x@pbx>"), str("<sip:y@pbx>"), call, false);
    // The state is what takes a leg out of the count. The call has four leg rows here, but only
    // "5" and "6" are left as parties, so the joins equal those of a plain two-party barge.
    legs.set(lost1, str("state"), str("terminated"), false, false);
    legs.set(lost2, str("state"), str("terminated"), false, false);
    ASSERT_TRUE(tap_call(ringing_leg, own, str("barge")));
    std::vector<std::string> joins;
    for (auto& c : commands(sent(), "ChangeRTPDest")) joins.push_back(c["CallID"] + ">" + c["Add"]);
    EXPECT_EQ(joins, (std::vector<std::string>{"9>6", "9>5", "6>9", "5>9"}));
}

}  // namespace
