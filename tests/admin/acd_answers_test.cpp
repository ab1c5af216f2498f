// The agent-group panels: one cache per answer shared by every session, the
// 5 and 60 second lifetimes on a faked monotonic clock with their rounding,
// escaping, the statistics left in the asking session, and the counts.
#include "admin/acd_answers.h"

#include <gtest/gtest.h>

#include <string>

#include "../config/config_fixture.h"
#include "core/time.h"
#include "core/xml.h"
#include "core/main_mutex.h"
#include "web/http_session.h"

namespace {

const uint64_t day_s = 1797206400;   // 2026-12-14 00:00:00 UTC
// The wall clock stands at 11:30:00 UTC and no test moves it, so call durations and record times
// stay fixed while cache entries age on the separate monotonic clock.
uint64_t wall_ms = (day_s + 41400) * 1000;
void read_wall(uint64_t& ms) { ms = wall_ms; }

// Never goes back: each test starts far beyond every entry an earlier test
// left in the process-wide caches.
int64_t fake_ns = 1000000000000LL;
int64_t fake_clock() { return fake_ns; }
// The faked monotonic clock counts nanoseconds, so one millisecond adds 1000000.
void advance_ms(int64_t ms) { fake_ns += ms * 1000000; }

std::string S(const str& s) { return s.to_string(); }

class acd_answers : public config_test {
protected:
    // The clocks are replaced before any answer is asked for. The jump of 1000 seconds exceeds
    // both lifetimes, so an entry left by an earlier test cannot be served even if the same group
    // number comes up again.
    void SetUp() override {
        config_test::SetUp();
        timestamp::set_wall_clock(read_wall);
        acd_answers_clock = fake_clock;
        advance_ms(1000000);
        d = add_domain("pbx.example");
        queue = add_account(d, "800", "acds");
        other_queue = add_account(d, "801", "acds");
        agent = add_account(d, "201");
        for (http_session* s : {&alice, &bob}) {
            s->rights = 2;
            s->set_variable(str("domain"), dec(d));
            s->set_variable(str("queue"), dec(queue));
        }
    }
    // Both clocks are process-wide hooks, so the real ones go back in place here. Otherwise later
    // tests in the same binary would run on frozen time.
    void TearDown() override {
        acd_answers_clock = get_monotonic_time;
        timestamp::set_wall_clock(nullptr);
    }
    // Adds a live call of the group and returns its row so that a test can delete it later. The
    // start lies 65 seconds before the faked wall clock, which the panel shows as 1:05.
    int call(int group, const char* state, const char* from) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("type"), str("acd"), false, false);
        cobjs.set(c, str("iu"), dec(group), false, false);
        cobjs.set(c, str("is"), str(state), false, false);
        cobjs.set(c, str("from"), str(from), false, false);
        cobjs.set(c, str("to"), str("<sip:800@pbx.example>"), false, false);
        cobjs.set(c, str("ss"), timestamp(wall_ms - 65000).to_text(), false, false);
        return c;
    }
    // Adds a finished call of the main queue that started ten minutes before the faked now, at
    // 11:20 on the same UTC day. The reason text decides which counter it raises; with agent_id 0
    // the agent field is not set at all.
    void record(const char* reason, int agent_id = 0) {
        int row = cdri.create_row(false);
        cdri.set(row, str("u"), dec(queue), false, false);
        if (agent_id) cdri.set(row, str("e"), dec(agent_id), false, false);
        cdri.set(row, str("s"), str::format("%d.0", (long long)(wall_ms / 1000 - 600)), false, false);
        cdri.set(row, str("r"), str(reason), false, false);
        cdri.set(row, str("f"), str("<sip:5551234@x>"), false, false);
        cdri.set(row, str("t"), str("<sip:800@pbx.example>"), false, false);
    }
    // The group comes from the session's own queue variable, so a test switches groups by changing
    // that variable. The three words label connected, ringing and waiting calls.
    std::string calls(http_session& s, const char* c = "C", const char* r = "R", const char* w = "W") {
        return S(ajax_acd_calls(s.get_variable(str("queue")).to_int(), s, str(c), str(r), str(w)));
    }
    // Declared before the sessions, so the mutex is taken before they are built and released after
    // they are destroyed. It therefore covers SetUp, the test body and TearDown.
    mutex_holder lock{main_mutex};
    http_session alice, bob;
    int d = 0, queue = 0, other_queue = 0, agent = 0;
};

const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>";

TEST_F(acd_answers, calls_answer_escaped_with_the_words_of_the_request_that_filled_the_entry) {
    call(queue, "connected", "\"Ann & <Co>\" <sip:301@pbx.example>");
    call(queue, "ringing", "<sip:302@pbx.example>");
    call(queue, "waiting", "<sip:303@pbx.example>");
    call(other_queue, "waiting", "<sip:399@pbx.example>");
    std::string first = calls(alice, "Talk'ing", "Ring\"ing", "Wait<ing>");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The
    // caller's name is escaped twice: & becomes &#38; in the HTML, and the XML layer turns that
    // into &amp;#38;.
    EXPECT_EQ(first.rfind(head + "<Calls>&lt;tr&gt;&lt;td class=&quot;cText&quot;&gt;Ann &amp;#38; &amp;#60;Co&amp;#62; (301)", 0), 0u) << first;
    // The words are text inside the HTML, escaped again for the XML.
    EXPECT_NE(first.find("&gt;Talk&apos;ing&lt;"), std::string::npos) << first;
    // The HTML step leaves quotes alone, so they are escaped once, by the XML step. Angle brackets
    // go through both steps, as the waiting word shows.
    EXPECT_NE(first.find("&gt;Ring&quot;ing&lt;"), std::string::npos);
    EXPECT_NE(first.find("&gt;Wait&amp;#60;ing&amp;#62;&lt;"), std::string::npos);
    EXPECT_NE(first.find("1:05"), std::string::npos);
    EXPECT_EQ(first.find("399"), std::string::npos);
    // The closing tags and the line end are 8 + 12 + 2 = 22 characters.
    EXPECT_EQ(first.substr(first.size() - 22), "</Calls></ResultSet>\r\n");
    // Another session's words do not show while the entry lives.
    EXPECT_EQ(calls(bob, "X", "Y", "Z"), first);
    // The group's own rows, never the other group's entry.
    bob.set_variable(str("queue"), dec(other_queue));
    // No entry exists yet for this group at this time, so Bob's request fills it and his own word
    // Z appears.
    std::string other = calls(bob, "X", "Y", "Z");
    EXPECT_NE(other.find("399"), std::string::npos);
    EXPECT_NE(other.find("Z"), std::string::npos);
}

// The age is rounded to the nearest second and must stay below the lifetime. For calls, 4400 ms
// rounds to 4 and is still served, while 4600 ms rounds to 5 and is rebuilt; for agents the same
// edge lies between 59400 and 59600 ms.
TEST_F(acd_answers, entries_live_their_time_rounded_to_whole_seconds) {
    const struct {
        bool agents;
        int64_t after_ms;   // since the entry was filled
        bool cached;
    } cases[] = {
        {false, 2000, true}, {false, 4400, true}, {false, 4600, false}, {false, 6000, false},
        {true, 5000, true},  {true, 59400, true}, {true, 59600, false}, {true, 61000, false},
    };
    for (const auto& c : cases) {
        // Every case asks for the same group, so the jump expires the entry of the case before it.
        advance_ms(1000000);
        cobjs.clear();
        cdri.clear();
        int first_call = call(queue, "waiting", "<sip:301@pbx.example>");
        record("rw");
        std::string before = c.agents ? S(ajax_acd_agents(queue, alice)) : calls(alice);
        // The state changes: a fresh answer would differ.
        cobjs.delete_row(first_call);
        // The deleted call changes the calls answer and this second record raises RedirectWaiting
        // from 1 to 2. Either answer would therefore differ if it were rebuilt, and equal text
        // proves a cache hit.
        record("rw");
        advance_ms(c.after_ms);
        std::string after = c.agents ? S(ajax_acd_agents(queue, alice)) : calls(alice);
        EXPECT_EQ(after == before, c.cached) << (c.agents ? "agents " : "calls ") << c.after_ms << "\n" << after;
    }
}

TEST_F(acd_answers, counters_in_order_escaped_and_left_in_the_asking_session) {
    record("rw");
    record("rw");
    record("rr");
    record("hw");
    record("user");
    // An empty reason raises none of the five counters: six records give a total of five. This
    // record is the one that names the agent.
    record("", agent);
    extensions.set(record_of(agent), str("first_name"), str("A&B"), false, false);
    std::string a = S(ajax_acd_agents(queue, alice));
    std::string agents = S(alice.get_variable(str("agents")));
    // The Agents element must hold the HTML left in the session, escaped once more for the XML.
    // HangupRinging stays 0 because no record carries its reason.
    EXPECT_EQ(a, head + "<RedirectWaiting>2</RedirectWaiting><RedirectRinging>1</RedirectRinging>"
                        "<HangupWaiting>1</HangupWaiting><HangupRinging>0</HangupRinging>"
                        "<UserInteraction>1</UserInteraction><Agents>" + S(xml_escape(str(agents.c_str()))) +
                        "</Agents></ResultSet>\r\n");
    EXPECT_EQ(alice.get_variable(str("redirect_waiting")), "2");
    EXPECT_FALSE(agents.empty());
    EXPECT_EQ(agents.find("<tr>"), 0u) << agents;
    // Served from the cache: the other session's variables stay untouched.
    EXPECT_EQ(S(ajax_acd_agents(queue, bob)), a);
    // The variables are written only while an entry is being filled, so a session answered from
    // the cache cannot count on finding them.
    EXPECT_FALSE(bob.has_variable(str("agents")));
    EXPECT_FALSE(bob.has_variable(str("redirect_waiting")));
}

TEST_F(acd_answers, a_group_that_does_not_exist_is_answered_empty_and_cached) {
    // The caches outlive each test and may already hold other groups, so only the growth of the
    // counts is compared.
    int calls_before = ajax_acd_calls_count(), agents_before = ajax_acd_agents_count();
    int gone = 987654;
    alice.set_variable(str("queue"), dec(gone));
    EXPECT_EQ(calls(alice), head + "<Calls></Calls></ResultSet>\r\n");
    EXPECT_EQ(S(ajax_acd_agents(gone, alice)),
              head + "<RedirectWaiting>0</RedirectWaiting><RedirectRinging>0</RedirectRinging>"
                     "<HangupWaiting>0</HangupWaiting><HangupRinging>0</HangupRinging>"
                     "<UserInteraction>0</UserInteraction><Agents></Agents></ResultSet>\r\n");
    EXPECT_EQ(ajax_acd_calls_count(), calls_before + 1);
    EXPECT_EQ(ajax_acd_agents_count(), agents_before + 1);
    // Replaced, never added again or removed.
    advance_ms(100000);
    // 100 seconds is past both lifetimes, so both answers are built again, each in the entry its
    // group already has.
    calls(alice);
    ajax_acd_agents(gone, alice);
    EXPECT_EQ(ajax_acd_calls_count(), calls_before + 1);
    EXPECT_EQ(ajax_acd_agents_count(), agents_before + 1);
}

}  // namespace
