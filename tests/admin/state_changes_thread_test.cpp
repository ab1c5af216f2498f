// The long-poll channels with real threads: the first version after start,
// a held request woken by a post and collecting a second post made during
// its delay, the later of two messages, and sessions expiring and coming
// back while requests wait and posts run (the ThreadSanitizer build runs
// this file).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "../common/test_support.h"
#include "admin/call_state_change.h"
#include "admin/state_changes.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/main_mutex.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

// What a delay does in place of sleeping; null: nothing.
void (*during_delay)() = nullptr;
// Ignores the length and runs the hook on the waiting thread itself. A test can thus place an
// action exactly between the waking of a request and the building of its answer, with no timing
// involved.
void hooked_sleep(int) {
    if (during_delay) during_delay();
}

// Only the sleep is replaced here; the clock is the real one. The hooks are plain pointers that
// the waiting threads read, so a test sets during_delay before it starts a thread and must have
// all its threads finished before TearDown puts the old values back.
class long_poll_threads : public ::testing::Test {
protected:
    void SetUp() override {
        set_setting_raw(s_web_console_disabled, str("false"));
        saved_sleep = state_change_sleep_ms;
        state_change_sleep_ms = hooked_sleep;
        // Cleared at both ends, so a test without a hook gets delays that do nothing.
        during_delay = nullptr;
        old_bypass = lock_bypass;
        lock_bypass = false;
    }
    void TearDown() override {
        state_change_sleep_ms = saved_sleep;
        during_delay = nullptr;
        lock_bypass = old_bypass;
    }
    // A stored session watching the accounts, answered just now.
    static str watching_session(const char* id, std::initializer_list<int> accounts) {
        // main_mutex is taken before notification_mutex. Code that needs both must keep this
        // order, or two threads could each hold one and wait for the other.
        mutex_holder m(main_mutex);
        http_session* s = create_http_session(http_session(2), str(id));
        mutex_holder h(notification_mutex);
        s->notify->watched_accounts = accounts;
        // Without a fresh answer time the session could count as unanswered for too long, and
        // posts would wake it without leaving any text.
        s->notify->last_answer = rtimestamp(state_change_clock());
        return str(id);
    }
    // Looks up to 5000 times, 1 ms apart, because a thread that has been started need not have
    // reached its wait yet. The count must then be exactly n, so a request left over from
    // elsewhere fails too. The ASSERT ends only this helper, not the test that calls it.
    static void wait_until_held(int n) {
        for (int i = 0; i < 5000 && held_state_request_count() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(held_state_request_count(), n);
    }
    void (*saved_sleep)(int) = nullptr;
    bool old_bypass = false;
};

// First in this program: nothing has published an account state yet.
TEST_F(long_poll_threads, the_first_published_state_moves_the_version_from_0_to_1) {
    EXPECT_EQ(current_call_state_version().to_string(), "0");
    // Asks with the version that is current, so the request has to be held. Should this thread
    // start only after the post, "0" would be stale by then and the answer would still be "1", so
    // the final check doesn't depend on timing.
    auto waiting = std::async(std::launch::async, [] { return wait_for_call_state_change(60000, 1, str("0")); });
    // Still unanswered after 50 ms: the unchanged version alone must not produce an answer.
    std::future_status early = waiting.wait_for(std::chrono::milliseconds(50));
    EXPECT_EQ(early, std::future_status::timeout);
    {
        mutex_holder m(main_mutex);
        post_call_state_change();
    }
    // A limit before get(), which would otherwise block for as long as the request stays held.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get().to_string(), "1");
}

TEST_F(long_poll_threads, two_posts_within_the_delay_come_in_one_answer) {
    str id = watching_session("twoposts000000000000", {40});
    // Runs on the waiting thread after the first post has woken it, so the second text must be
    // added to what the first one left.
    during_delay = [] { post_state_change(40, 1, str("<e>2</e>"), str("extensions")); };
    auto waiting = std::async(std::launch::async, [id] {
        // The wait is called with main_mutex held, yet the post below needs the same mutex: the
        // wait has to give it up while the request is held.
        mutex_holder m(main_mutex);
        return wait_for_state_change(60000, 1, 40, id).to_string();
    });
    wait_until_held(1);
    {
        mutex_holder m(main_mutex);
        post_state_change(40, 1, str("<e>1</e>"), str("extensions"));
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::string answer = waiting.get();
    // Both texts stand in one Extensions element in the order they were posted, directly before
    // the end of the answer.
    EXPECT_NE(answer.find("<Extensions><e>1</e><e>2</e></Extensions></resultSet>"), std::string::npos) << answer;
    EXPECT_EQ(held_state_request_count(), 0);
    mutex_holder m(main_mutex);
    remove_http_session(id);
}

TEST_F(long_poll_threads, an_empty_orbit_post_wakes_and_a_session_gone_meanwhile_answers_head_and_tail) {
    str id = watching_session("orbitpost00000000000", {40});
    // The session disappears after the wake and before the answer is built. The id is written out
    // again because a lambda must capture nothing to fit a plain function pointer. The hook locks
    // main_mutex on the waiting thread, which is why the wait below is started without holding it.
    during_delay = [] {
        mutex_holder m(main_mutex);
        remove_http_session(str("orbitpost00000000000"));
    };
    auto waiting = std::async(std::launch::async, [id] { return wait_for_state_change(60000, 1, 40, id).to_string(); });
    wait_until_held(1);
    {
        mutex_holder m(main_mutex);
        // There is no text to collect; the kind alone has to wake the request.
        post_state_change(40, 1, str(), str("orbit"));
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::string answer = waiting.get();
    // rfind with position 0 can only match at the start, so this checks the head without looking
    // at the token behind it.
    EXPECT_EQ(answer.rfind("<?xml version=\"1.0\"?>\r\n<resultSet><responseType>partial</responseType><responseToken>", 0),
              0u);
    // "</responseToken>" has 16 characters, "</resultSet>" 12 and the line end 2, together 30.
    // Nothing may therefore stand between the token and the end of the answer.
    EXPECT_EQ(answer.substr(answer.size() - 30), "</responseToken></resultSet>\r\n") << answer;
}

TEST_F(long_poll_threads, of_two_messages_within_one_delay_the_later_wins) {
    // Set on the waiting thread and read by the posting loop, hence atomic.
    std::atomic<bool> woken{false};
    // The hook can't capture a local, but it can use a static, so the flag is reached through this
    // pointer.
    static std::atomic<bool>* flag;
    flag = &woken;
    during_delay = [] {
        flag->store(true);
        post_instant_message(7, str("second"));
    };
    auto waiting = std::async(std::launch::async, [] { return wait_for_im(60000, 1, 7).to_string(); });
    // Posted until the waiting request has taken one (it may not wait yet).
    for (int i = 0; i < 5000 && !woken.load(); i++) {
        // Posted ahead of each message for 7; a wait that took any account's message could return
        // this text.
        post_instant_message(8, str("not for 7"));
        post_instant_message(7, str("first"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The later message replaces the earlier one; the two are not joined as extension texts are.
    EXPECT_EQ(waiting.get(), "second");
}

TEST_F(long_poll_threads, sixty_held_requests_are_all_answered_by_one_post_and_only_by_theirs) {
    const int n = 60;
    // "sixty" and 15 digits: an id of 20 characters, different for each session.
    auto id_of = [](int i) { return str::format("sixty%015d", i); };
    for (int i = 0; i < n; i++) {
        mutex_holder m(main_mutex);
        http_session* s = create_http_session(http_session(2), id_of(i));
        mutex_holder h(notification_mutex);
        s->notify->watched_accounts = {40};
        s->notify->last_answer = rtimestamp(state_change_clock());
    }
    // Sized before the threads start. Each thread writes only its own element and the vector is
    // never resized, so the answers need no lock; they are read after the joins.
    std::vector<std::string> answers(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            // All sixty threads take this one mutex before they wait. They can be held at the same
            // time only because each wait releases it.
            mutex_holder m(main_mutex);
            answers[i] = wait_for_state_change(60000, 1, 40, id_of(i)).to_string();
        });
    wait_until_held(n);
    {
        // Another domain, an unwatched account: nobody is woken.
        mutex_holder m(main_mutex);
        post_state_change(40, 2, str("<x/>"), str("extensions"));
        post_state_change(41, 1, str("<x/>"), str("extensions"));
    }
    // A request woken by one of the two foreign posts would be missing from this count.
    EXPECT_EQ(held_state_request_count(), n);
    {
        mutex_holder m(main_mutex);
        // The text goes into the answers as it was posted: "&amp;" must not be escaped a second
        // time.
        post_state_change(40, 1, str("<e>&amp;</e>"), str("extensions"));
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < n; i++)
        EXPECT_NE(answers[i].find("<Extensions><e>&amp;</e></Extensions></resultSet>"), std::string::npos) << answers[i];
    EXPECT_EQ(held_state_request_count(), 0);
    mutex_holder m(main_mutex);
    for (int i = 0; i < n; i++) remove_http_session(id_of(i));
}

// A page the browser has left keeps its polls held; the session's newer
// poll wakes them, and only them: the other session's requests stay held,
// and what is pending for the woken session is read, not taken.
TEST_F(long_poll_threads, a_sessions_newer_poll_wakes_only_that_sessions_held_requests) {
    // Both sessions watch account 40, so only the session id can tell their requests apart.
    str left = watching_session("left0000000000000001", {40});
    str other = watching_session("other000000000000001", {40});
    std::string left_state, other_state, left_message, other_message;
    std::thread t1([&] {
        mutex_holder m(main_mutex);
        left_state = wait_for_state_change(60000, 1, 40, left).to_string();
    });
    std::thread t2([&] {
        mutex_holder m(main_mutex);
        other_state = wait_for_state_change(60000, 1, 40, other).to_string();
    });
    auto left_im = std::async(std::launch::async, [&] { return wait_for_im(60000, 1, 40, left).to_string(); });
    auto other_im = std::async(std::launch::async, [&] { return wait_for_im(60000, 1, 40, other).to_string(); });
    // Two, although four requests wait: the message waits are not part of this count.
    wait_until_held(2);
    {
        mutex_holder m(main_mutex);
        mutex_holder h(notification_mutex);
        // Written straight into the notification instead of posted, because a post would wake the
        // requests of both sessions.
        find_http_session(left)->notify->notification.extensions = str("<e/>");
        find_http_session(left)->notify->notification.changed = true;
    }
    int woken = 0;
    {
        mutex_holder m(main_mutex);
        woken = wake_held_state_requests(left);
        EXPECT_EQ(wake_held_state_requests(str("no such session")), 0);
    }
    // The result is the number of requests woken, here the single one of this session; an unknown
    // id gives 0.
    EXPECT_EQ(woken, 1);
    t1.join();
    EXPECT_NE(left_state.find("<Extensions><e/></Extensions>"), std::string::npos) << left_state;
    EXPECT_EQ(held_state_request_count(), 1);
    {
        mutex_holder m(main_mutex);
        mutex_holder h(notification_mutex);
        // The answer just sent included this text, yet the change is still marked, so the newer
        // poll can deliver it as well.
        EXPECT_TRUE(find_http_session(left)->notify->notification.changed);
    }
    // The message waits: retried until the waiting requests are in the list.
    for (int i = 0; i < 5000 && left_im.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; i++) {
        mutex_holder m(main_mutex);
        woken = wake_message_waits(left);
    }
    ASSERT_EQ(left_im.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A message wait woken this way has no message and answers with empty text.
    EXPECT_EQ(left_im.get(), "");
    EXPECT_EQ(other_im.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
        mutex_holder m(main_mutex);
        EXPECT_EQ(wake_message_waits(str()), 0);
        // Wakes the other session's state request. Its message wait stays held until a message for
        // account 40 arrives below.
        post_state_change(40, 1, str("<x/>"), str("extensions"));
    }
    for (int i = 0; i < 5000 && other_im.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; i++)
        post_instant_message(40, str("hello"));
    ASSERT_EQ(other_im.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    t2.join();
    EXPECT_EQ(other_im.get(), "hello");
    EXPECT_NE(other_state.find("<Extensions><x/></Extensions>"), std::string::npos) << other_state;
    mutex_holder m(main_mutex);
    remove_http_session(left);
    remove_http_session(other);
}

// There is no fixed sequence to check here: waits, posts and session changes overlap as the
// scheduler has it. What must hold is that every thread ends, that some answers come and that no
// request stays in the list.
TEST_F(long_poll_threads, sessions_expire_and_return_while_requests_wait_and_posts_run) {
    const int sessions = 6;
    auto id_of = [](int i) { return str::format("churn%015d", i); };
    for (int i = 0; i < sessions; i++) {
        mutex_holder m(main_mutex);
        http_session* s = create_http_session(http_session(2), id_of(i));
        mutex_holder h(notification_mutex);
        // Even sessions watch account 40, odd ones 41.
        s->notify->watched_accounts = {40 + i % 2};
        s->notify->last_answer = rtimestamp(state_change_clock());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < sessions; i++)
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                mutex_holder m(main_mutex);
                // With the short limit of 5 a request that nobody wakes ends by itself, so the
                // loop keeps coming back to look at stop.
                str answer = wait_for_state_change(5, 1, 40, id_of(i));
                // An empty answer is allowed, since the session may be gone at that moment; any
                // other counts only if it has its closing element.
                if (answer.empty() || answer.find("</resultSet>") > 0) answers++;
                // The session may have been removed since the answer, so this has to cope with an
                // id that is no longer known.
                clear_notification_content(id_of(i));
            }
        });
    threads.emplace_back([&] {
        for (int n = 0; !stop.load(); n++) {
            mutex_holder m(main_mutex);
            // The account alternates and every third post is a call: n = 0 is calls for 40, 1
            // extensions for 41, 2 extensions for 40, 3 calls for 41.
            post_state_change(40 + n % 2, 1, str::format("<e>%d</e>", n), str(n % 3 ? "extensions" : "calls"));
        }
    });
    threads.emplace_back([&] {
        for (int n = 0; !stop.load(); n++) {
            mutex_holder m(main_mutex);
            str id = id_of(n % sessions);
            if (n % 2) {
                remove_http_session(id);
            } else {
                http_session* s = create_http_session(http_session(2), id);
                mutex_holder h(notification_mutex);
                s->notify->watched_accounts = {40};
                s->notify->last_answer = rtimestamp(state_change_clock());
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_GT(answers.load(), 0);
    // Every request must have left the list, also those whose session was removed or replaced
    // during the wait.
    EXPECT_EQ(held_state_request_count(), 0);
    mutex_holder m(main_mutex);
    for (int i = 0; i < sessions; i++) remove_http_session(id_of(i));
}

}  // namespace
