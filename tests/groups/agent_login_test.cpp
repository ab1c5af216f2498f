// Agents logging in and out of agent groups: who may (jump), where a new
// agent goes (ipos), how many must stay (minstaff), the journal of login
// periods with its pruning at the domain's local midnight, and the logout
// of agents who let a queued call ring out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "config/extension_settings.h"
#include "core/time.h"
#include "groups/agent_groups.h"
#include "groups/agent_membership.h"
#include "sip/constants.h"
#include "provisioning/local_day.h"
#include "config/time_zones.h"

namespace {

using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Sets up two agent groups that accept every account starting with 2, so a test only changes the
// setting it is about. Results are read back from the stored agent list and the journal rows, not
// just from return values.
class agent_login_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        q1 = add_account(d, "300", "acds");
        q2 = add_account(d, "301", "acds");
        set(q1, "jump", "2*");
        set(q2, "jump", "2*");
    }
    // Writes to the queue's settings row, which is reached from the account id through record_of.
    // The account and its settings live in different tables.
    void set(int queue, const char* column, const char* value) {
        acds.set(record_of(queue), str(column), str(value), false, false);
    }
    std::string agents(int queue) { return S(acds.get(record_of(queue), str("agents"))); }
    // The journal rows of the agent in the queue as "s|n|r" with "S" for a
    // set time, oldest first.
    std::vector<std::string> journal(int agent, int queue) {
        // The times themselves are reduced to set or not set because they depend on when the test
        // runs. "S|S|dnd" is a closed period with a reason, "S||" one still open, and "|S|logout"
        // one whose start was never recorded.
        std::vector<std::string> out;
        for (int32_t r : login.select2(str("e"), dec(agent), str("g"), dec(queue), 1000, 0, false)) {
            auto t = [&](const char* c) { return login.get(r, str(c)).empty() ? std::string() : std::string("S"); };
            out.push_back(t("s") + "|" + t("n") + "|" + S(login.get(r, str("r"))));
        }
        return out;
    }
    // Writes a journal row directly, without the checks and the pruning that recording an action
    // brings, so a test can lay down periods of its own choosing. An empty end makes the period
    // open.
    int add_period(int agent, int queue, const str& start, const str& end, const char* reason) {
        int r = login.create_row(false);
        login.set(r, str("e"), dec(agent), false, false);
        login.set(r, str("g"), dec(queue), false, false);
        login.set(r, str("s"), start, false, false);
        login.set(r, str("n"), end, false, false);
        login.set(r, str("r"), str(reason), false, false);
        return r;
    }
    int q1 = 0, q2 = 0;
};

TEST_F(agent_login_test, jump_patterns_decide_who_may_log_in_and_out) {
    // The setting is a list of patterns separated by blanks, and one match is enough: 201 fails on
    // 3* but passes on 20[0-2]. An empty list admits nobody.
    struct {
        const char* jump;
        bool allowed;
    } cases[] = {{"", false}, {"3*", false}, {"3* 20[0-2]", true}, {"201", true}, {"2$$", true}, {"202", false}};
    for (auto& c : cases) {
        set(q1, "jump", c.jump);
        set(q1, "agents", "");
        // The journal is emptied on each pass, so its size shows what this login alone did: one
        // row when allowed and none when refused.
        login.clear();
        facility_log log(LOG_APP, 8);
        EXPECT_EQ(acd_agent_login(a201, q1), c.allowed) << c.jump;
        EXPECT_EQ(agents(q1), c.allowed ? "201" : "") << c.jump;
        EXPECT_EQ(log.count("Agent 201 is not allowed to login 300"), c.allowed ? 0 : 1) << c.jump;
        EXPECT_EQ(journal(a201, q1).size(), c.allowed ? 1u : 0u) << c.jump;
        set(q1, "agents", "201");
        // The agent was put into the list by hand just before, so logout is tested even where the
        // login was refused. The same patterns decide both directions.
        EXPECT_EQ(acd_agent_logout(a201, q1), c.allowed) << c.jump;
        EXPECT_EQ(log.count("Agent 201 is not allowed to logout from 300"), c.allowed ? 0 : 1) << c.jump;
        EXPECT_EQ(agents(q1), c.allowed ? "" : "201") << c.jump;
    }
}

TEST_F(agent_login_test, ipos_puts_a_new_agent_at_the_end_or_in_front) {
    // 201 logs in before 202. Only the value false appends and gives "201 202"; an empty setting
    // behaves like true and puts the later agent in front.
    struct {
        const char* ipos;
        const char* list;
    } cases[] = {{"false", "201 202"}, {"", "202 201"}, {"true", "202 201"}};
    for (auto& c : cases) {
        set(q1, "ipos", c.ipos);
        set(q1, "agents", "");
        facility_log log(LOG_APP, 8);
        EXPECT_TRUE(acd_agent_login(a201, q1));
        EXPECT_TRUE(acd_agent_login(a202, q1));
        EXPECT_EQ(agents(q1), c.list) << c.ipos;
        EXPECT_EQ(log.count("Agent 202 is logged into 300"), 1);
        EXPECT_TRUE(acd_has_agent(a201, q1));
        EXPECT_FALSE(acd_has_agent(a203, q1));
    }
}

// The double blank and the unknown word ghost must survive, which shows that the list is not
// rewritten when the agent is already in it. The journal is treated separately: it gets an open
// period if there is none, and a further login does not open a second.
TEST_F(agent_login_test, a_second_login_changes_nothing_and_logs_nothing) {
    set(q1, "agents", "203  201 ghost");
    facility_log log(LOG_APP, 9);
    EXPECT_TRUE(acd_agent_login(a201, q1));
    EXPECT_EQ(agents(q1), "203  201 ghost");
    EXPECT_EQ(log.count("Agent 201"), 0);
    EXPECT_EQ(journal(a201, q1), std::vector<std::string>{"S||"});
    EXPECT_TRUE(acd_agent_login(a201, q1));
    EXPECT_EQ(journal(a201, q1), std::vector<std::string>{"S||"});
}

TEST_F(agent_login_test, a_logout_removes_every_word_of_the_agent) {
    set(q1, "agents", "201 ghost 201 202");
    facility_log log(LOG_APP, 8);
    EXPECT_TRUE(acd_agent_logout(a201, q1));
    // Both occurrences of 201 go at once, since one left behind would keep the agent in the queue.
    // Words that match no account stay where they are.
    EXPECT_EQ(agents(q1), "ghost 202");
    EXPECT_EQ(log.count("Agent 201 is logged out of 300"), 1);
    // No journal row before: a closed one without start.
    EXPECT_EQ(journal(a201, q1), std::vector<std::string>{"|S|logout"});
    // A logout of somebody who is not in the list fails and leaves the journal alone, so the
    // closed row from before stays the only one.
    EXPECT_FALSE(acd_agent_logout(a201, q1));
    EXPECT_EQ(log.count("Agent 201 is not logged out of 300 (was not logged in)"), 1);
    EXPECT_EQ(journal(a201, q1).size(), 1u);
}

// What counts is the number of words left after the agent is taken out: three words with a minimum
// of 2 leave two and pass, two words leave one and are refused. Unknown words such as ghost count
// as staff, and an empty or non-numeric minimum sets no limit.
TEST_F(agent_login_test, minstaff_counts_every_remaining_word) {
    struct {
        const char* list;
        const char* minstaff;
        bool allowed;
    } cases[] = {{"201 202 203", "2", true}, {"201 202", "2", false}, {"201 ghost", "1", true},
                 {"201", "", true},          {"201", "abc", true},    {"201 ghost nobody", "3", false}};
    for (auto& c : cases) {
        set(q1, "agents", c.list);
        set(q1, "minstaff", c.minstaff);
        facility_log log(LOG_APP, 5);
        EXPECT_EQ(acd_agent_logout(a201, q1), c.allowed) << c.list << " / " << c.minstaff;
        std::string refused = "Agent 201 attempted to to log out from 300, but the minimum number of " +
                              std::to_string(str(c.minstaff).to_int()) + " agents in the queue does not allow that";
        EXPECT_EQ(log.count(refused), c.allowed ? 0 : 1) << c.list;
        // A refused logout must leave the list exactly as it was, not remove the agent first and
        // then complain.
        if (!c.allowed) EXPECT_EQ(agents(q1), c.list);
    }
}

TEST_F(agent_login_test, the_all_forms_try_every_queue_of_the_domain) {
    int other = add_domain("other.example");
    int foreign = add_account(other, "302", "acds");
    // The group of the other domain would accept anybody, so its empty list below can only be due
    // to the domain limit.
    acds.set(record_of(foreign), str("jump"), str("*"), false, false);
    set(q2, "jump", "");
    facility_log log(LOG_APP, 8);
    // The result is true as soon as one queue accepts, here the first, even though the second
    // refuses and logs it.
    EXPECT_TRUE(acd_agent_login_all(a201));
    EXPECT_EQ(agents(q1), "201");
    EXPECT_EQ(agents(q2), "");
    EXPECT_EQ(S(acds.get(record_of(foreign), str("agents"))), "");
    EXPECT_EQ(log.count("Agent 201 is not allowed to login 301"), 1);
    EXPECT_TRUE(is_acd_agent(a201));
    EXPECT_TRUE(acd_agent_logout_all(a201));
    EXPECT_FALSE(is_acd_agent(a201));
    // Nothing is left to log out of, so no queue accepts and the result turns false.
    EXPECT_FALSE(acd_agent_logout_all(a201));
    // A domain without agent groups accepts nothing.
    int lonely = add_account(other, "209");
    // With its only group gone, the other domain has no queue to try.
    users.delete_row(foreign);
    EXPECT_FALSE(acd_agent_login_all(lonely));
}

TEST_F(agent_login_test, dnd_is_journalled_in_every_queue_of_the_domain) {
    set(q2, "jump", "");
    EXPECT_TRUE(acd_agent_login(a201, q1));
    // The first constant is the reason to be written, the second tells whether the period is
    // opened or closed. An open period is closed in place. Where the agent has no row, as in the
    // second queue, a closed row without start is added. The jump setting is not asked, and the
    // agent lists stay as they are.
    acd_record_login_action_all(a201, login_action_dnd, login_action_logout);
    EXPECT_EQ(journal(a201, q1), std::vector<std::string>{"S|S|dnd"});
    EXPECT_EQ(journal(a201, q2), std::vector<std::string>{"|S|dnd"});
    EXPECT_EQ(agents(q1), "201");
    // Switching dnd off opens a fresh period in both queues and leaves the closed rows, including
    // their reason, untouched.
    acd_record_login_action_all(a201, login_action_dnd, login_action_login);
    EXPECT_EQ(journal(a201, q1), (std::vector<std::string>{"S|S|dnd", "S||"}));
    EXPECT_EQ(journal(a201, q2), (std::vector<std::string>{"|S|dnd", "S||"}));
    // A switch-off again while the period is open adds nothing; a second
    // switch-on closes the newest only once.
    acd_record_login_action_all(a201, login_action_dnd, login_action_logout);
    // The call before this one closed the newest period. This one finds the newest row already
    // closed and neither changes it nor adds another, so the count stays at two.
    acd_record_login_action_all(a201, login_action_dnd, login_action_logout);
    EXPECT_EQ(journal(a201, q1), (std::vector<std::string>{"S|S|dnd", "S|S|dnd"}));
    // Through the account setting.
    set_extension_setting(a202, str("dnd"), str("true"));
    EXPECT_EQ(journal(a202, q1), std::vector<std::string>{"|S|dnd"});
}

TEST_F(agent_login_test, periods_closed_before_local_midnight_are_pruned) {
    define_time_zone(str("Plus5"), 5 * 3600);
    domains.set(d, str("tz"), str("Plus5"), false, false);
    timestamp now = timestamp::now();
    // The start of the day is taken in the domain's zone. At UTC+5 it lies at 19:00 UTC, so
    // pruning by UTC midnight would draw the line at a different moment and fail the checks below.
    uint64_t midnight = local_day_start((uint32_t)now.to_seconds(), str("Plus5")).start_ms;
    auto at = [](uint64_t ms) { return timestamp(ms).to_text(); };
    str yesterday_start = at(midnight - 7200 * 1000), yesterday_end = at(midnight - 3600 * 1000);
    // A period closed yesterday goes with the next entry.
    int old = add_period(a201, q1, yesterday_start, yesterday_end, "logout");
    // This period ends exactly at midnight and is pruned as well, so the limit is inclusive. The
    // next one ends a second later and must stay.
    int at_midnight = add_period(a201, q1, yesterday_start, at(midnight), "dnd");
    int today = add_period(a201, q1, at(midnight), at(midnight + 1000), "logout");
    // Recording an action is what triggers the pruning. Two old rows go, the one of today stays
    // and the new open one is added, which makes the two rows counted below.
    acd_record_login_action(a201, q1, str(), login_action_login);
    EXPECT_FALSE(login.has_row(old));
    EXPECT_FALSE(login.has_row(at_midnight));
    EXPECT_TRUE(login.has_row(today));
    EXPECT_EQ(journal(a201, q1).size(), 2u);

    // An open period since yesterday stops the pass: what follows stays.
    int open = add_period(a201, q2, yesterday_start, str(), "");
    int after = add_period(a201, q2, yesterday_start, yesterday_end, "logout");
    // Equally old, but it belongs to another agent, and an action recorded for 201 must not remove
    // it.
    int other_agent = add_period(a202, q2, yesterday_start, yesterday_end, "logout");
    acd_record_login_action(a201, q2, login_action_logout, login_action_logout);
    EXPECT_TRUE(login.has_row(after));
    EXPECT_TRUE(login.has_row(other_agent));
    // The newest row (the closed one after it) was not open: nothing
    // closed, and the open one still stops the pass.
    EXPECT_TRUE(login.has_row(open));
    EXPECT_TRUE(login.get(open, str("n")).empty());
}

TEST_F(agent_login_test, local_day_start_follows_the_zone) {
    define_time_zone(str("Minus3"), -3 * 3600);
    // 2025-03-04 01:30 UTC is 2025-03-03 22:30 at UTC-3: the day began at
    // 2025-03-03 03:00 UTC.
    uint32_t t = 1741051800;
    // The zone can move the date back, not only the hour, so the day, month and year are checked
    // along with the start. The start is in milliseconds although the argument is in seconds.
    local_day day = local_day_start(t, str("Minus3"));
    EXPECT_EQ(day.year, 2025);
    EXPECT_EQ(day.month, 3);
    EXPECT_EQ(day.day, 3);
    EXPECT_EQ(day.start_ms, (uint64_t)(1740970800) * 1000);
    // An undefined zone name falls back to UTC, so the same moment belongs to 4 March and the day
    // starts at its 00:00 UTC.
    local_day gmt = local_day_start(t, str("nowhere"));
    EXPECT_EQ(gmt.day, 4);
    EXPECT_EQ(gmt.start_ms, (uint64_t)(1741046400) * 1000);
}

TEST_F(agent_login_test, agents_who_let_the_call_ring_out_are_logged_out) {
    set(q1, "agents", "201 202 203");
    set(q2, "agents", "202");
    // Two ringing legs belong to agents of the queue. The leg id and address play no part in the
    // result; the ext column links the leg to the agent.
    int r202 = leg_create(false, str("7"), str("x202@pbx"), str(), str(), call, false);
    legs.set(r202, str("ext"), dec(a202), false, false);
    int r203 = leg_create(false, str("8"), str("x203@pbx"), str(), str(), call, false);
    legs.set(r203, str("ext"), dec(a203), false, false);
    // A leg with ext 0 belongs to no account, so there is nobody to log out for it.
    int cell = leg_create(false, str("9"), str("x0@pbx"), str(), str(), call, false);
    legs.set(cell, str("ext"), str("0"), false, false);
    // The calling leg belongs to 201, who is also in the list. He did not let anything ring out
    // and must stay logged in.
    legs.set(primary, str("ext"), dec(a201), false, false);
    set(q2, "minstaff", "1");

    set(q1, "logout", "false");
    // Only the value false switches the feature off; the empty setting used next leaves it on.
    acd_logout_unanswering_agents(call, q1);
    EXPECT_EQ(agents(q1), "201 202 203");

    set(q1, "logout", "");
    facility_log log(LOG_APP, 5);
    // Agent 202 leaves the first queue, but the second has a minimum of 1 and he is its only
    // agent, so he stays there. One queue that lets him go is enough for the success message.
    acd_logout_unanswering_agents(call, q1);
    // Out of every queue of the domain that lets them go.
    EXPECT_EQ(agents(q1), "201");
    EXPECT_EQ(agents(q2), "202");
    EXPECT_EQ(log.count("Logout Agent 202 who did not answer the call"), 1);
    EXPECT_EQ(log.count("Logout Agent 203 who did not answer the call"), 1);
    EXPECT_EQ(log.count("Agent 201"), 0);
    // The legs are still there, so the same agents are tried again. 203 is in no list any more,
    // the logout fails everywhere, and the other message is logged.
    acd_logout_unanswering_agents(call, q1);
    EXPECT_EQ(log.count("Could not logout Agent 203. Check agent group settings"), 1);
}

TEST_F(agent_login_test, a_queue_without_settings_row_refuses_everyone) {
    // Renaming the account cuts its link to the settings row while the account itself remains.
    // Login and logout must then refuse and write no journal row, as must the queue id 0.
    users.set(q1, str("id"), str("999"), false, false);
    EXPECT_FALSE(acd_agent_login(a201, q1));
    EXPECT_FALSE(acd_agent_logout(a201, q1));
    EXPECT_TRUE(login.select2(str("e"), dec(a201), str("g"), dec(q1), 10, 0, false).empty());
    EXPECT_FALSE(acd_agent_login(a201, 0));
}

}  // namespace
