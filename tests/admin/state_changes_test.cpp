// The state channel on one thread: which held requests a post reaches and
// fills, the kinds, the 180-second limit on a faked clock, the wait of a
// session already changed or unknown, and the call-state versions.
#include <gtest/gtest.h>

#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "../common/web_client_watch.h"
#include "admin/call_state_change.h"
#include "admin/state_changes.h"
#include "config/service_events.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/main_mutex.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

// Drives the state channel on one thread by replacing its clock and its sleep. The fixture points
// the channel's two hooks at fake_clock and recording_sleep, so a test moves time by adding to
// fake_now and reads the delays from slept. Tests then post changes and look at what the watching
// sessions were woken for and collected. Waits are called only where the state has already changed
// or the session is unknown, so they return without a second thread. fake_now keeps its value from
// test to test, so tests may only rely on differences.
int64_t fake_now = 9000000000000LL;
int64_t fake_clock() { return fake_now; }
std::vector<int> slept;
// Returns at once and keeps the length, so a test can check both how many delays ran and their
// range.
void recording_sleep(int ms) { slept.push_back(ms); }

// The hooks and lock_bypass are globals shared by the whole program, so each test sets them in
// SetUp and puts them back in TearDown.
class state_channel : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        // Posts reach nobody while this setting is "true", so every test starts from "false".
        set_setting_raw(s_web_console_disabled, str("false"));
        state_change_clock = fake_clock;
        state_change_sleep_ms = recording_sleep;
        slept.clear();
        old_bypass = lock_bypass;
        lock_bypass = false;
    }
    void TearDown() override {
        lock_bypass = old_bypass;
        // The clock is put back by name, the sleep from the value saved when the fixture was
        // built.
        state_change_clock = get_monotonic_time;
        state_change_sleep_ms = saved_sleep;
    }
    // Initialized when the fixture object is built, which is before SetUp runs. Saving it after
    // the assignment in SetUp would keep recording_sleep and leave it installed for later tests.
    void (*saved_sleep)(int) = state_change_sleep_ms;
    bool old_bypass = false;
    test_support::scratch_dir dir;
};

TEST_F(state_channel, a_post_reaches_only_its_domain_and_watchers_of_the_account) {
    // Each of the other two differs from the first watcher in one thing: the domain (2 for 1) or
    // the account (42 for 40 and 41). Note the order: a watcher takes the domain first, a post
    // takes the account first.
    web_client_watch watcher(1, {40, 41}), other_domain(2, {40}), other_account(1, {42});
    // Two accounts and two kinds land in the same session, each in its own text.
    post_state_change(40, 1, str("<extension>a</extension>"), str("extensions"));
    post_state_change(41, 1, str("<Call>c</Call>"), str("calls"));
    EXPECT_TRUE(watcher.woken());
    EXPECT_EQ(watcher.extensions(), "<extension>a</extension>");
    EXPECT_EQ(watcher.calls(), "<Call>c</Call>");
    EXPECT_EQ(watcher.orbit(), "");
    EXPECT_FALSE(other_domain.woken() || other_domain.changed());
    EXPECT_FALSE(other_account.woken() || other_account.changed());
}

// Groups' park and voice's retrieve star code tell config's
// park_orbit_changed; the frame's wiring hands it to post_park_orbit_state,
// which wakes the orbit's watchers in the orbit's domain.
TEST_F(state_channel, a_parked_call_wakes_the_orbits_watchers_through_the_wiring) {
    int orbit;
    {
        mutex_holder hold(main_mutex);
        orbit = users.create_row(false);
        // The domain column holds the id as text; "1" here is what makes the watcher in domain 1
        // the right one.
        users.set(orbit, str("domain"), str("1"), false, false);
    }
    // orbit + 1 shares the domain and differs only in the id, so a wake that went by domain alone
    // would show here.
    web_client_watch watcher(1, {orbit}), other_account(1, {orbit + 1});
    {
        mutex_holder hold(main_mutex);   // as the park and the star code hold it
        // Only the notification is called, never post_state_change, so a wake proves the handler
        // is connected. It is checked straight afterwards on this thread, so the handler has to
        // run inside notify.
        park_orbit_changed.notify(orbit);
    }
    EXPECT_TRUE(watcher.woken());
    EXPECT_FALSE(other_account.woken() || other_account.changed());
}

// Callers skip building a post's text when this is false, so it must be
// true wherever post_state_change would reach a request or the log.
TEST_F(state_channel, a_post_is_wanted_only_where_it_would_reach_a_request_or_the_log) {
    // The second session watches account 40 in domain 3 and is removed before the first question,
    // so the case 40@3 asks about a session that no longer exists.
    web_client_watch watcher(1, {40}), gone(3, {40});
    remove_http_session(gone.id);
    struct {
        int account, domain;
        bool wanted;
    } cases[] = {{40, 1, true}, {41, 1, false}, {40, 2, false}, {40, 3, false}};
    for (auto& c : cases) {
        EXPECT_EQ(state_change_wanted(c.account, c.domain), c.wanted) << c.account << "@" << c.domain;
        // What is not wanted reaches nobody.
        if (!c.wanted) post_state_change(c.account, c.domain, str("<C/>"), str("calls"));
    }
    // The wanted case is not posted in the loop, so the watcher must still be untouched after the
    // three unwanted posts.
    EXPECT_FALSE(watcher.woken() || watcher.changed());
    test_support::marked_log log(true);
    // The same pair was unwanted in the table above; only the log being on changes the answer.
    EXPECT_TRUE(state_change_wanted(41, 1));
}

// Kinds are compared with exact case: "Calls" counts as unknown just like "bogus". The text of an
// unknown kind is dropped, but the session is still woken and marked changed.
TEST_F(state_channel, kinds_orbit_and_unknown_mark_a_change_without_text) {
    const struct {
        const char* kind;
        const char* text;
    } cases[] = {{"orbit", ""}, {"bogus", "<x/>"}, {"", "<x/>"}, {"Calls", "<x/>"}};
    for (auto& c : cases) {
        // A new session for each case, so that a flag set by the case before can't make this one
        // pass.
        web_client_watch w(1, {40});
        post_state_change(40, 1, str(c.text), str(c.kind));
        EXPECT_TRUE(w.woken()) << c.kind;
        EXPECT_TRUE(w.changed()) << c.kind;
        // The three texts joined are empty only if each of them is.
        EXPECT_EQ(w.calls() + w.extensions() + w.orbit(), "") << c.kind;
    }
}

// Both requests share one notification, so text appended once per held request would give
// "<e/><e/>" instead of "<e/>". Both requests must still be woken.
TEST_F(state_channel, a_session_with_two_held_requests_gets_a_post_once) {
    web_client_watch w(1, {40});
    // Built on the notification of the watcher's own session, in the same domain 1.
    held_state_request second(find_http_session(w.id)->notify, 1);
    {
        mutex_holder h(notification_mutex);
        // The caller has to hold notification_mutex for the _nolock calls.
        second.insert_nolock();
    }
    post_state_change(40, 1, str("<e/>"), str("extensions"));
    EXPECT_EQ(w.extensions(), "<e/>");
    EXPECT_TRUE(w.woken());
    // A wait of 0 ms only asks whether the request has been woken already.
    EXPECT_TRUE(second.wait_ms(0));
    mutex_holder h(notification_mutex);
    second.remove_nolock();
}

TEST_F(state_channel, a_session_unanswered_for_180_seconds_is_woken_but_collects_nothing) {
    web_client_watch w(1, {40});
    // 179 * 1000000000 + 999999999 is 179999999999 ns, one nanosecond short of 180 seconds, so
    // this post is still collected.
    fake_now += 179LL * 1000000000 + 999999999;
    post_state_change(40, 1, str("<e/>"), str("extensions"));
    EXPECT_TRUE(w.woken());
    EXPECT_EQ(w.extensions(), "<e/>");
    w.clear();
    // Now exactly 180000000000 ns have passed, and the limit itself already counts as too long.
    // Neither the first post nor clear() renews the time of the last answer, or this step would
    // still be within the limit.
    fake_now += 1;
    post_state_change(40, 1, str("<e/>"), str("extensions"));
    EXPECT_TRUE(w.woken());
    EXPECT_FALSE(w.changed());
    EXPECT_EQ(w.extensions(), "");
}

TEST_F(state_channel, nothing_is_posted_while_the_console_is_disabled_or_for_a_gone_session) {
    web_client_watch w(1, {40});
    set_setting_raw(s_web_console_disabled, str("true"));
    post_state_change(40, 1, str("<e/>"), str("extensions"));
    EXPECT_FALSE(w.woken() || w.changed());
    set_setting_raw(s_web_console_disabled, str("false"));
    // The shared pointer keeps the notification alive after the session is removed, so its flags
    // can still be read below.
    std::shared_ptr<session_notification> state = find_http_session(w.id)->notify;
    remove_http_session(w.id);
    post_state_change(40, 1, str("<e/>"), str("extensions"));
    EXPECT_FALSE(w.woken());
    mutex_holder h(notification_mutex);
    EXPECT_TRUE(state->session_gone);
    EXPECT_FALSE(state->notification.changed);
}

// The posts come as extensions, orbit, calls, but the answer has a fixed order: Calls, Extensions,
// then the orbit text without an element around it.
TEST_F(state_channel, a_changed_session_answers_after_the_delay_alone_and_is_cleared_after) {
    web_client_watch w(1, {40});
    post_state_change(40, 1, str("<e/>"), str("extensions"));
    post_state_change(40, 1, str("<o/>"), str("orbit"));
    post_state_change(40, 1, str("<C/>"), str("calls"));
    std::string token = find_http_session(w.id)->form_token().to_string();
    // The wait is entered with main_mutex held and must return with it held.
    main_mutex.lock();
    // Measured with the real clock, since the fake one stands still: the answer must come long
    // before the 60000 limit of the wait.
    int64_t before = get_monotonic_time();
    str answer = wait_for_state_change(60000, 1, 40, w.id);
    EXPECT_LT(get_monotonic_time() - before, 5000000000LL);
    EXPECT_TRUE(main_mutex.held_by_this_thread());
    main_mutex.unlock();
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_GE(slept[0], 500);
    EXPECT_LE(slept[0], 999);
    EXPECT_EQ(answer.to_string(), "<?xml version=\"1.0\"?>\r\n<resultSet><responseType>partial</responseType>"
                                  "<responseToken>" + token + "</responseToken><Calls><C/></Calls>"
                                  "<Extensions><e/></Extensions><o/></resultSet>\r\n");
    clear_notification_content(w.id);
    EXPECT_FALSE(w.changed());
    EXPECT_EQ(w.extensions(), "");
}

// A console polls again only after its last answer has come: what is
// posted in between, or while an answer is on its way, must reach the next
// poll (a call's end lost there left the call on the console for good).
TEST_F(state_channel, posts_between_two_polls_and_while_an_answer_is_sent_reach_the_next_poll) {
    // A session after its full answer, holding no request just now.
    str id("between00000000000001");
    http_session prototype(2);
    std::shared_ptr<session_notification> state = create_http_session(prototype, id)->notify;
    std::string token = find_http_session(id)->form_token().to_string();
    {
        mutex_holder h(notification_mutex);
        // Set by hand what a full answer would leave: the accounts, a fresh answer time, without
        // which the 180-second limit could apply, and a place among the watched sessions of domain
        // 1.
        state->watched_accounts = {40};
        state->last_answer = rtimestamp(state_change_clock());
        watch_session_nolock(state, 1);
    }
    auto answer_of = [&](const char* content) {
        return "<?xml version=\"1.0\"?>\r\n<resultSet><responseType>partial</responseType><responseToken>" +
               token + "</responseToken>" + content + "</resultSet>\r\n";
    };
    // Takes notification_mutex itself for the read.
    auto calls = [&] {
        mutex_holder h(notification_mutex);
        return state->notification.calls.to_string();
    };
    EXPECT_TRUE(state_change_wanted(40, 1));
    EXPECT_FALSE(state_change_wanted(40, 2));
    EXPECT_FALSE(state_change_wanted(41, 1));
    post_state_change(40, 1, str("<Call>1</Call>"), str("calls"));
    main_mutex.lock();
    str first = wait_for_state_change(60000, 1, 40, id);
    main_mutex.unlock();
    EXPECT_EQ(first.to_string(), answer_of("<Calls><Call>1</Call></Calls>"));
    // A post after the answer was built, before the dispatcher has sent it.
    post_state_change(40, 1, str("<Call>2</Call>"), str("calls"));
    // The first text was taken when its answer was built; otherwise this would read
    // "<Call>1</Call><Call>2</Call>".
    EXPECT_EQ(calls(), "<Call>2</Call>");
    main_mutex.lock();
    str second = wait_for_state_change(60000, 1, 40, id);
    main_mutex.unlock();
    EXPECT_EQ(second.to_string(), answer_of("<Calls><Call>2</Call></Calls>"));
    EXPECT_EQ(calls(), "");
    // A gone session leaves the list and collects nothing more.
    remove_http_session(id);
    EXPECT_FALSE(state_change_wanted(40, 1));
    post_state_change(40, 1, str("<Call>3</Call>"), str("calls"));
    mutex_holder h(notification_mutex);
    EXPECT_FALSE(state->notification.changed);
}

TEST_F(state_channel, monitoring_without_a_session_is_logged_and_answered_empty_at_once) {
    test_support::marked_log log(true);
    EXPECT_EQ(wait_for_state_change(60000, 1, 40, str("no-such-session")).to_string(), "");
    EXPECT_EQ(log.count("Warning: Monitoring without a session"), 1);
    EXPECT_TRUE(slept.empty());
}

TEST_F(state_channel, call_state_versions_count_up_by_one_and_a_stale_version_answers_after_the_delay) {
    // Read first, because the counter belongs to the program and other tests may have moved it;
    // only the steps from here are checked.
    int v = current_call_state_version().to_int();
    post_call_state_change();
    EXPECT_EQ(current_call_state_version().to_int(), v + 1);
    post_call_state_change();
    str now = current_call_state_version();
    EXPECT_EQ(now.to_int(), v + 2);
    // The given version is compared as text with the current one, so any different string is
    // answered at once, and the answer is the bare version.
    EXPECT_EQ(wait_for_call_state_change(60000, 1, str("stale")).to_string(), now.to_string());
    ASSERT_EQ(slept.size(), 1u);
    // This delay lies between 1000 and 1499 ms, longer than the 500 to 999 ms of the session
    // channel.
    EXPECT_GE(slept[0], 1000);
    EXPECT_LE(slept[0], 1499);
}

}  // namespace
