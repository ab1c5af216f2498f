// Agent groups: which waiting call is offered, which agents are available,
// which a stage selects and rings, and how stages repeat.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "acd_fixture.h"
#include "groups/acd_selection.h"

namespace {

using namespace acd_fixture;

// The helpers build a new acd for the fixture's call on each use, so a selection or stage works
// from the stored rows and not from what an earlier object kept. Tests can therefore change a
// queue or extension cell between two calls and see the effect at once.
class acd_selection_test : public acd_test_base {
protected:
    std::set<int> select(const std::set<int>& candidates) {
        // The candidates go in directly, without acd_available_agents. That keeps selection apart
        // from availability and lets the tests use bare numbers such as 2 or 11.
        acd h(call, 0);
        return h.select_agents(row, candidates);
    }
    // The name is what the log lines show and the id is what the checks work on, so both must
    // denote the same agent. Five seconds of recovery equals what an empty recover_time gives.
    bool available(int agent, const char* name, int recovery = 5) {
        return acd_agent_available(call, row, str(name), agent, recovery);
    }
    void stage() { acd(call, 0).next_stage(); }
    std::string state() { return col(call, "is"); }
};

// --- selection by algorithm ------------------------------------------------------

TEST_F(acd_selection_test, idle_puts_never_connected_agents_first_then_usage_order) {
    // With usage "4 9" and three places, 2 and 11 are missing from usage and come first; the last
    // place goes to 4, which stands before 9. With one place 11 wins over 2. In "0 x 9 9 4" the
    // repeated 9 must not use up the second place, or 4 would be left out.
    struct {
        const char* usage;
        const char* speed;
        std::set<int> candidates;
        std::set<int> selected;
    } cases[] = {
        {"4 9", "3", {2, 4, 9, 11}, {2, 4, 11}},
        {"4 9", "1", {2, 4, 9, 11}, {11}},
        {"12 7", "2", {5, 7, 12}, {5, 12}},
        {"12 7", "3", {5, 7, 12}, {5, 7, 12}},
        // Ids of usage that are no candidates, 0, garbage and repeats are passed over.
        {"0 x 9 9 4", "2", {4, 9}, {4, 9}},
        {"9 4", "1", {4, 9}, {9}},
        {"", "5", {3, 8}, {3, 8}},
    };
    queue("algorithm", "idle");
    for (auto& c : cases) {
        queue("usage", c.usage);
        queue("speed_limit", c.speed);
        EXPECT_EQ(select(c.candidates), c.selected) << c.usage << " / " << c.speed;
    }
}

// The number at the start of the text counts: "3/10" gives 3, "2 7" gives 2, and "0/10" gives 0,
// which is raised to 1. A limit above the number of candidates, 9 for four, selects all four. Only
// the size is compared, not who was picked.
TEST_F(acd_selection_test, speed_limit_below_one_or_unreadable_rings_one) {
    queue("algorithm", "idle");
    struct {
        const char* speed;
        size_t n;
    } cases[] = {{"", 1}, {"0", 1}, {"-2", 1}, {"0/10", 1}, {"x", 1}, {"3/10", 3}, {"2 7", 2}, {"9", 4}};
    for (auto& c : cases) {
        queue("speed_limit", c.speed);
        EXPECT_EQ(select({1, 2, 3, 4}).size(), c.n) << c.speed;
    }
}

TEST_F(acd_selection_test, list_walks_all_agents_then_escalation_agents) {
    facility_log log(LOG_APP, 3);
    queue("algorithm", "list");
    queue("all_agents", " 203 nobody ");
    queue("escagents", "201 202");
    queue("speed_limit", "2");
    // 203 takes the first place from all_agents, the unknown name takes none, and 201 fills the
    // second from escagents, so 202 is left over.
    EXPECT_EQ(select({a201, a202, a203}), (std::set<int>{a201, a203}));
    // Counted before the next select, which walks the same list again.
    EXPECT_EQ(log.count("ACD: User nobody not found"), 1);
    // An agent of the list who is no candidate is passed over.
    EXPECT_EQ(select({a202, a201}), (std::set<int>{a201, a202}));
    queue("all_agents", "");
    queue("speed_limit", "5");
    // 203 is a candidate and places are free, but it stands in neither list, so it is not
    // selected. This differs from idle, where an agent missing from usage comes first.
    EXPECT_EQ(select({a201, a202, a203}), (std::set<int>{a201, a202}));
}

TEST_F(acd_selection_test, other_algorithms_draw_a_random_subset) {
    // The names are compared with case: "IDLE" and "List" fall through to the random draw just as
    // an empty or other name does.
    for (const char* algorithm : {"", "random", "IDLE", "List"}) {
        queue("algorithm", algorithm);
        queue("speed_limit", "2");
        std::set<std::set<int>> seen;
        for (int i = 0; i < 60; i++) {
            std::set<int> s = select({1, 2, 3, 4, 5});
            ASSERT_EQ(s.size(), 2u) << algorithm;
            for (int a : s) EXPECT_TRUE(a >= 1 && a <= 5);
            seen.insert(s);
        }
        // Two of five agents make ten possible pairs. A fixed choice would leave one pair in the
        // set, while 60 even draws have practically no chance of giving fewer than three.
        EXPECT_GT(seen.size(), 2u) << algorithm;
    }
}

// --- availability ----------------------------------------------------------------

TEST_F(acd_selection_test, refusals_come_in_order_with_their_lines) {
    facility_log log(LOG_APP, 8);
    // DND is on and the registrations are gone at the same time, so the zero count below proves
    // that the DND check comes first and ends the query. From here on one obstacle is removed at a
    // time to reach the next check.
    set_ext(a201, "dnd", "true");
    registrations.delete_rows(str("tuser"), dec(a201));
    EXPECT_FALSE(available(a201, "201"));
    EXPECT_EQ(log.count("ACD: Extension 201 is on DND"), 1);
    EXPECT_EQ(log.count("has no registrations"), 0);

    set_ext(a201, "dnd", "false");
    EXPECT_FALSE(available(a201, "201"));
    EXPECT_EQ(log.count("ACD: Extension 201 has no registrations"), 1);

    add_registration(a201, "sip:201@192.0.2.1", "reg-201");
    int other = add_call("connected", ago(100));
    int l = agent_leg(a201, other, "connected");
    EXPECT_FALSE(available(a201, "201"));
    EXPECT_EQ(log.count("ACD: Extension 201 has another call"), 1);

    // multicall lifts the refusal for another call, which only then lets the call waiting check be
    // reached with the same leg in place.
    queue("multicall", "true");
    set_ext(a201, "cw", "false");
    EXPECT_FALSE(available(a201, "201"));
    EXPECT_EQ(log.count("ACD: Extension 201 has call waiting disabled"), 1);

    set_ext(a201, "cw", "true");
    EXPECT_TRUE(available(a201, "201"));
    // The same leg is moved to this call. Even with multicall and call waiting on, an agent who is
    // already being rung for this call must not be rung for it twice.
    legs.set(l, str("ref"), dec(call), false, false);
    legs.set(l, str("state"), str("alerting"), false, false);
    EXPECT_FALSE(available(a201, "201"));
    EXPECT_EQ(log.count(S(str::format("ACD: Extension 201 is already in the alerting state for this call %d", call))),
              1);
    // Without this the alerting leg would refuse the agent before the recovery check.
    legs.delete_row(l);

    // Recovery: the monotonic moment of the end of the last call.
    auto ended_ago = [](int seconds) {
        // The value is in nanoseconds. The cast widens the factor first, because 3 * 1000000000
        // does not fit a 32-bit int.
        return timestamp((uint64_t)(rtimestamp::now().value - (int64_t)seconds * 1000000000)).to_hex();
    };
    set_ext(a201, "avail", S(ended_ago(3)).c_str());
    EXPECT_FALSE(available(a201, "201"));
    EXPECT_EQ(log.count("ACD: Extension 201 is in recovery time"), 1);
    // The same three seconds are refused with a recovery of 5 and accepted with 2.
    EXPECT_TRUE(available(a201, "201", 2));
    set_ext(a201, "avail", S(ended_ago(6)).c_str());
    EXPECT_TRUE(available(a201, "201"));
    // Not 16 hex digits: no recovery.
    for (const char* bad : {"xyz", "12", "zzzzzzzzzzzzzzzz"}) {
        // "12" is too short, and the row of z has the right length but no hex digits; both must
        // let the agent through instead of locking him out.
        set_ext(a201, "avail", bad);
        EXPECT_TRUE(available(a201, "201")) << bad;
    }
}

TEST_F(acd_selection_test, recover_time_empty_gives_five_seconds) {
    auto ended_ago = [](int seconds) {
        return timestamp((uint64_t)(rtimestamp::now().value - (int64_t)seconds * 1000000000)).to_hex();
    };
    // Four seconds lie within the default of 5 but beyond the 2 set later, so a202 changes sides
    // without a new value in its cell.
    set_ext(a202, "avail", S(ended_ago(4)).c_str());
    EXPECT_EQ(acd_available_agents(call, q, d, false), (acd_agent_set{a201, a203}));
    queue("recover_time", "2");
    EXPECT_EQ(acd_available_agents(call, q, d, false), (acd_agent_set{a201, a202, a203}));
    queue("recover_time", "0");
    set_ext(a202, "avail", S(ended_ago(6)).c_str());
    EXPECT_EQ(acd_available_agents(call, q, d, false), (acd_agent_set{a201, a202, a203}));
}

TEST_F(acd_selection_test, a_higher_priority_queue_with_callers_keeps_its_agents) {
    facility_log log(LOG_APP, 8);
    int q2 = add_account(d, "301", "acds");
    acds.set(record_of(q2), str("agents"), str("202"), false, false);
    acds.set(record_of(q2), str("prio"), str("1"), false, false);
    queue("prio", "2");
    EXPECT_TRUE(available(a202, "202"));  // nobody waits there
    int waiting = add_call("waiting", ago(5));
    cobjs.set(waiting, str("iu"), dec(q2), false, false);
    // A caller now waits at 301, whose prio 1 ranks above this queue's 2: the smaller number is
    // the higher priority. Membership alone did not hold the agent back before.
    EXPECT_FALSE(available(a202, "202"));
    EXPECT_EQ(log.count("ACD: Free agent 202 is not selected becasue a higher priority Q has calls waiting for it"), 1);
    EXPECT_TRUE(available(a201, "201"));  // not an agent there
    // An equal prio does not outrank, and a queue whose own prio is empty or 0 gives way to
    // nobody, although the caller at 301 still waits.
    for (const char* p : {"", "0", "1"}) {
        queue("prio", p);
        EXPECT_TRUE(available(a202, "202")) << p;
    }
}

TEST_F(acd_selection_test, the_agent_list_resolves_extensions_and_escalation_agents) {
    facility_log log(LOG_APP, 5);
    int other_queue = add_account(d, "302", "acds");
    (void)other_queue;
    // 302 exists but is a queue, and ghost does not exist; both are dropped with the same line and
    // do not stop the rest of the list.
    queue("agents", "201 302 ghost");
    queue("escagents", "203");
    EXPECT_EQ(acd_available_agents(call, q, d, false), (acd_agent_set{a201}));
    EXPECT_EQ(log.count("Account 302 is not an extension"), 1);
    EXPECT_EQ(log.count("Account ghost is not an extension"), 1);
    // The last argument adds the escalation agents. The log counts are taken before this call
    // because it reads the agents list again.
    EXPECT_EQ(acd_available_agents(call, q, d, true), (acd_agent_set{a201, a203}));
    EXPECT_EQ(S(acd_agent_names({a203, a201})), "201, 203");
    EXPECT_EQ(S(acd_agent_names({})), "");
}

TEST_F(acd_selection_test, usage_moves_the_agent_to_the_end) {
    struct {
        const char* before;
        const char* after;
    } cases[] = {{"12 7 5", "12 5 7"}, {"", "7"}, {"7", "7"}, {" 7  7 3 ", "3 7"}, {"3", "3 7"}};
    for (auto& c : cases) {
        queue("usage", c.before);
        // Every occurrence of the id is removed and one is appended, with the blanks tidied: " 7
        // 7 3 " becomes "3 7". The idle algorithm reads this order from the front, so the agent
        // just used comes last among those in usage.
        acd_mark_agent_used(row, 7);
        EXPECT_EQ(queue_cell("usage"), c.after) << c.before;
    }
}

// --- the call offered next ---------------------------------------------------------

TEST_F(acd_selection_test, the_earliest_waiting_call_is_offered_unless_one_is_offered_already) {
    set_call(call, "waiting", str("1000.500"));
    int later = add_call("waiting", str("1000.900"));
    int earlier = add_call("waiting", str("1000.60"));  // 60 ms: before 500 ms
    // This call and the next are older than the waiting ones but in other states, so neither may
    // be offered or block.
    add_call("init", str("999"));
    add_call("connected", str("998"));
    EXPECT_EQ(acd_next_call(q, 0), earlier);
    // The second argument names a call to leave out. Without the earliest, the one at 500 ms
    // precedes the one at 900 ms.
    EXPECT_EQ(acd_next_call(q, earlier), call);
    for (const char* offered : {"next", "ringing"}) {
        // Its time is later than that of the waiting calls, so it is the state that blocks and not
        // the order of entry.
        int busy = add_call(offered, str("2000"));
        EXPECT_EQ(acd_next_call(q, 0), 0) << offered;
        // The call that is leaving does not block.
        EXPECT_EQ(acd_next_call(q, busy), earlier) << offered;
        // Left in place, it would block the queue in the next round and in the checks after the
        // loop.
        cobjs.delete_row(busy);
    }
    (void)later;
    // Equal times: the later call object.
    int same = add_call("waiting", str("1000.060"));
    // "060" and "60" are both read as 60 ms, so the two calls tie.
    EXPECT_EQ(acd_next_call(q, 0), same);
    int other_queue = add_account(d, "301", "acds");
    EXPECT_EQ(acd_next_call(other_queue, 0), 0);
}

TEST_F(acd_selection_test, policy_same_prefers_a_caller_whose_agent_is_free) {
    int book = adrbook.create_row(false);
    adrbook.set(book, str("agent"), str("\"Bea\" <sip:202@pbx.example>"), false, false);
    set_call(call, "waiting", str("1000"));
    int regular = add_call("waiting", str("1001"));
    (void)regular;
    int known = add_call("waiting", str("1002"));
    cobjs.set(known, str("i4"), dec(book), false, false);
    EXPECT_EQ(acd_next_call(q, 0), call);
    queue("policy", "same");
    // The known caller came last and still passes two earlier ones, because agent 202 is free.
    EXPECT_EQ(acd_next_call(q, 0), known);
    // The remembered agent is busy: back to the order of entry.
    set_ext(a202, "dnd", "true");
    EXPECT_EQ(acd_next_call(q, 0), call);
    set_ext(a202, "dnd", "false");
    // A bare account name is understood too; an unknown one is not.
    adrbook.set(book, str("agent"), str("202"), false, false);
    EXPECT_EQ(acd_next_call(q, 0), known);
    adrbook.set(book, str("agent"), str("<sip:999@pbx.example>"), false, false);
    EXPECT_EQ(acd_next_call(q, 0), call);
}

TEST_F(acd_selection_test, callers_ahead_and_waiting_callers) {
    set_call(call, "waiting", str("1000"));
    add_call("ringing", str("990"), "\"A\" <sip:5551001@pbx.example>");
    add_call("connected", str("995"), "<sip:5551002@pbx.example>");
    add_call("waiting", str("1005"), "<sip:5551003@pbx.example>");
    // The ringing call at 990 and the connected one at 995 came before 1000 and both count; the
    // one at 1005 does not.
    EXPECT_EQ(acd(call, 0).callers_ahead(), 2);
    std::vector<str> waiting;
    // The function must replace what the vector holds, not append to it. Only the two waiting
    // calls remain, in order of entry.
    waiting.push_back(str("stale"));
    acd_waiting_callers(waiting, q);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_NE(S(waiting[0]).find("201"), std::string::npos) << S(waiting[0]);
    EXPECT_NE(S(waiting[1]).find("5551003"), std::string::npos) << S(waiting[1]);
}

// --- stages ------------------------------------------------------------------------

TEST_F(acd_selection_test, a_stage_rings_the_selected_agents_with_ringback) {
    facility_log log(LOG_APP, 7);
    queue("algorithm", "idle");
    queue("speed_limit", "2");
    queue("timeout", "20");
    queue("display", "Support");
    queue("from_header", "display");
    queue("melody", "<http://x/ring.wav>");
    stage();
    // The output is taken after each stage, so the second stage below is compared by itself.
    auto out = sent();
    auto starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.2");
    EXPECT_EQ(starts[1]["URI"], "sip:203@192.0.2.3");
    EXPECT_NE(starts[0]["From"].find("Support (Al)"), std::string::npos) << starts[0]["From"];
    EXPECT_EQ(state(), "ringing");
    EXPECT_EQ(col(call, "st"), "dr");
    EXPECT_EQ(log.count("ACD: Next stage in 300 has 3 agents available, 202, 203 selected"), 1);
    EXPECT_TRUE(contains(moh(out), "0/-512"));
    auto p = played(out);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(p[0].find(" loop"), std::string::npos) << p[0];
    auto t = timers(out);
    // The 20 seconds of timeout become 20000 ms, and next_stage falls back to 5 seconds since no
    // delay is set here.
    EXPECT_EQ(t, (std::vector<std::string>{"user=20000", "mute=", "prompt=", "next_stage=5000"}));

    // A later stage adds agents; the call stays ringing and nothing of the
    // ringing start is repeated.
    stage();
    out = sent();
    auto more = commands(out, "StartDialog");
    // 202 and 203 are already being rung for this call and are no longer available, so 201 is the
    // only one left although the limit is 2.
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0]["URI"], "sip:201@192.0.2.1");
    EXPECT_EQ(state(), "ringing");
    EXPECT_TRUE(moh(out).empty());
    // The user timer is not set again; otherwise each stage would restart the caller's 20 seconds.
    EXPECT_EQ(timers(out), (std::vector<std::string>{"next_stage=5000"}));
}

TEST_F(acd_selection_test, without_ringback_the_caller_keeps_the_announcements) {
    queue("ringback", "false");
    queue("timeout", "x");
    queue("delay", "7");
    stage();
    auto out = sent();
    EXPECT_EQ(state(), "ringing");
    EXPECT_TRUE(moh(out).empty());
    EXPECT_TRUE(played(out).empty());
    // An unreadable timeout gives no user timer, and without ringback the mute and prompt entries
    // are absent too.
    EXPECT_EQ(timers(out), (std::vector<std::string>{"next_stage=7000"}));
}

TEST_F(acd_selection_test, delay_below_one_or_unreadable_is_five_seconds_and_bounded) {
    struct {
        const char* delay;
        const char* timer;
    } cases[] = {{"0", "next_stage=5000"}, {"x", "next_stage=5000"}, {"-3", "next_stage=5000"},
                 {"99999999999", "next_stage=604800000"}, {"2", "next_stage=2000"}};
    for (auto& c : cases) {
        queue("delay", c.delay);
        // The previous round left the call ringing, so it is put back to next before each stage.
        set_call(call, "next", ago(1));
        stage();
        // The stage timer is armed last; a round that starts the ringing may list others before
        // it.
        EXPECT_EQ(timers(sent()).back(), c.timer) << c.delay;
    }
}

TEST_F(acd_selection_test, a_stage_without_agents_marks_the_call_next) {
    facility_log log(LOG_APP, 7);
    for (int a : {a201, a202, a203}) set_ext(a, "dnd", "true");
    stage();
    auto out = sent();
    EXPECT_EQ(state(), "next");
    EXPECT_EQ(col(call, "st"), "dw");
    EXPECT_EQ(log.count("ACD: Next stage in 300 has no agents available"), 1);
    // The stage timer runs although nobody was rung, so the search for agents is repeated.
    EXPECT_EQ(timers(out), (std::vector<std::string>{"next_stage=5000"}));
    EXPECT_TRUE(commands(out, "StartDialog").empty());
    // A ringing call stays ringing when a stage finds nobody.
    set_call(call, "ringing", ago(1));
    stage();
    EXPECT_EQ(state(), "ringing");
}

TEST_F(acd_selection_test, escalation_agents_join_after_esctime) {
    queue("agents", "201");
    queue("escagents", "202");
    queue("speed_limit", "5");
    // The only regular agent is out of reach, so a ringing call can come from escalation alone.
    set_ext(a201, "dnd", "true");
    queue("esctime", "30");
    set_call(call, "waiting", ago(20));
    stage();
    EXPECT_EQ(state(), "next");
    EXPECT_TRUE(commands(sent(), "StartDialog").empty());
    // At 20 seconds esctime 30 had not passed; at 31 it has, and 202 joins.
    set_call(call, "next", ago(31));
    stage();
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.2");
    EXPECT_EQ(state(), "ringing");
    // esctime empty: any whole second is enough.
    legs.delete_rows(str("ext"), dec(a202));
    queue("esctime", "");
    set_call(call, "waiting", ago(0));
    stage();
    EXPECT_EQ(state(), "next");
    set_call(call, "waiting", ago(2));
    stage();
    EXPECT_EQ(state(), "ringing");
}

TEST_F(acd_selection_test, maxcall_stops_the_stage_and_arms_nothing) {
    queue("maxcall", "2");
    queue("contyp", "pickup");
    int c1 = add_call("connected", ago(50));
    int c2 = add_call("connected", ago(40));
    cobjs.set(c1, str("state"), str("connected"), false, false);
    cobjs.set(c2, str("state"), str("connected"), false, false);
    stage();
    auto out = sent();
    // A full queue arms no next_stage timer either, unlike a stage that merely finds no agents.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(state(), "waiting");
    // Changing this one cell lowers the count from 2 to 1, below maxcall, and the stage proceeds.
    cobjs.set(c2, str("state"), str("idle"), false, false);
    stage();
    EXPECT_EQ(state(), "ringing");
}

TEST_F(acd_selection_test, agents_without_a_free_line_or_registration_are_not_counted) {
    facility_log log(LOG_APP, 8);
    set_ext(a201, "lines", "1");
    int other = add_call("connected", ago(5));
    agent_leg(a201, other, "connected");
    registrations.delete_rows(str("tuser"), dec(a202));
    acd h(call, 0);
    // ring_agents is called without the availability check before it, so it has to pass over a
    // full or unregistered agent itself and leave him out of its result.
    EXPECT_EQ(h.ring_agents({a201, a202}), 0);
    EXPECT_EQ(log.count("Agent 201 can not have more calls"), 1);
    EXPECT_TRUE(commands(sent(), "StartDialog").empty());
    // A hot desk: the registrations of the account that took the desk ring.
    set_ext(a202, "cfr", "203");
    EXPECT_EQ(h.ring_agents({a202}), 1);
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:203@192.0.2.3");
    int rung = legs.find(str("ref"), dec(call));
    EXPECT_NE(rung, 0);
    // The phone of 203 rings, but the leg belongs to 202, the agent who was selected.
    EXPECT_EQ(legs.count(str("ext"), dec(a202)), 1);
}

TEST_F(acd_selection_test, a_closed_segment_offers_the_next_call) {
    set_call(call, "ringing", ago(5));
    int waiting = add_call("waiting", ago(3));
    // The closing call is still marked ringing here. It must not count as a call on offer, or the
    // waiting one would be held back; acd_next_call has its second argument for this.
    acd(call, 0).on_segment_closed();
    EXPECT_EQ(col(waiting, "is"), "ringing");
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
}

}  // namespace
