// The session map under a faked clock: creation, renewal, expiry by the
// timer, the counters, and the rights and page-variable helpers.
#include "web/web_sessions.h"

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/timer.h"
#include "messaging/maintenance_mail.h"
#include "web/web_server_state.h"
#include "web/http_request.h"
#include "web_fixture.h"

using web_test::s;

namespace {

// Nanoseconds: seconds() below scales by 1000000000, so this start is second 1000. Time moves only
// when a test assigns a new value. SetUp does not reset it, so a test that moves it leaves the
// later time to the next one; due times are therefore computed from the current value and not from
// a constant.
int64_t fake_now = 1000000000000LL;
int64_t fake_clock() { return fake_now; }

class sessions : public ::testing::Test {
protected:
    void SetUp() override {
        session_clock = fake_clock;
        // The due times expected below rest on this hour; a test that needs another timeout sets
        // it itself.
        set_setting_raw(s_session_timeout, str("3600"));
        set_setting_raw(s_languages_web, str("en de fr"));
        // Baseline for the timer queue. The checks compare against it rather than zero, since the
        // queue may already hold other entries.
        queued = http_thread_queue.size();
        // Tests of other suites in this program may leave sessions behind.
        sessions_before = http_session_count();
    }
    // Removes the three ids that the tests share, whether or not the test used them; removing an
    // id that has no session does nothing. The queue is checked only after that, because a live
    // session still holds its timer.
    void TearDown() override {
        for (const char* id : {"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccc"})
            remove_http_session(str(id));
        EXPECT_EQ(http_thread_queue.size(), queued);   // erased sessions leave no timer
        session_clock = get_monotonic_time;
    }
    int queued = 0;
    int sessions_before = 0;
    // Runs the session's timer as the http_thread_queue worker would.
    static void fire(const str& id) {
        // Goes through the map, so an id without a session fails here instead of dereferencing
        // null.
        http_session* x = find_http_session(id);
        ASSERT_NE(x, nullptr);
        ASSERT_TRUE(x->expiry.is_running());
        // The callback is taken while the timer is still armed, then the timer is cancelled, then
        // the callback runs. Running it erases the session, so x must not be touched after
        // execute().
        callback cb = x->expiry.pending_callback();
        x->expiry.cancel();
        cb.execute();
    }
    // Widened before the multiplication: 3600 * 1000000000 does not fit in a 32-bit int.
    static int64_t seconds(int n) { return (int64_t)n * 1000000000; }
};

// The web languages are "en de fr" from SetUp: "de" is among them and is kept, while "es" and an
// empty wish fall back to the first entry, "en".
TEST_F(sessions, creation_picks_the_language_and_arms_the_expiry) {
    const struct {
        const char* lang;
        const char* langsel;
    } cases[] = {{"de", "de"}, {"es", "en"}, {"", "en"}};
    for (auto& c : cases) {
        http_session proto(2);
        proto.set_variable(str("lang"), str(c.lang));
        http_session* made = create_http_session(proto, str("aaaaaaaaaaaaaaaaaaaa"));
        // The returned pointer is the entry in the map, not the local prototype, so later changes
        // through it reach the live session.
        ASSERT_EQ(made, find_http_session(str("aaaaaaaaaaaaaaaaaaaa")));
        EXPECT_EQ(made->rights, 2);
        EXPECT_EQ(made->get_variable(str("langsel")).to_string(), c.langsel) << c.lang;
        // With the clock at second 1000 and a timeout of 3600, the end is second 4600, or
        // 4600000000000 ns.
        EXPECT_EQ(made->expiry.due_time().ns(), fake_now + seconds(3600));
    }
    EXPECT_EQ(http_session_count(), sessions_before + 1);   // the same id replaced its session
    // Three creations leave one timer: a replaced session takes its own timer out of the queue.
    EXPECT_EQ(http_thread_queue.size(), queued + 1);
}

// Leading blanks and runs of blanks make no empty entries, so "  fr  de " still yields "de". An
// empty wish gives the first word, and an empty list gives an empty result.
TEST_F(sessions, select_list_entry_picks_the_match_or_the_first_word) {
    const struct {
        const char *list, *wanted, *out;
    } cases[] = {{"en de fr", "de", "de"}, {"en de fr", "es", "en"}, {"", "de", ""},
                 {"  fr  de ", "de", "de"}, {"fr", "", "fr"}};
    for (auto& c : cases) EXPECT_EQ(select_list_entry(str(c.list), str(c.wanted)).to_string(), c.out) << c.list;
}

TEST_F(sessions, a_renewal_moves_the_end_a_full_timeout_and_the_timer_removes_it) {
    test_support::marked_log log(true);
    str id("bbbbbbbbbbbbbbbbbbbb");
    create_http_session(http_session(0), id);
    int64_t start = fake_now;
    fake_now = start + seconds(3590);   // 10 s before the end
    schedule_http_session_expiry(id);
    // The new end counts from the moment of renewal, second 7190 after the start, and not from the
    // old end, which would give 7200.
    EXPECT_EQ(find_http_session(id)->expiry.due_time().ns(), start + seconds(3590 + 3600));
    schedule_http_session_expiry(str("unknown-id"));   // nothing to renew
    // The fake clock has not reached the due time; the callback removes the session without regard
    // to that.
    fire(id);
    EXPECT_EQ(find_http_session(id), nullptr);
    EXPECT_EQ(log.count("Remove http session bbbb..."), 1);   // never the whole id
    bool at_level_8 = false;
    {
        // The lock covers the walk over log_entries and is released before the check on the level.
        mutex_holder h(log_mutex);
        for (const log_record& r : log_entries)
            if (r.text == "Remove http session bbbb...") at_level_8 = r.level == 8;
    }
    EXPECT_TRUE(at_level_8);
}

// Zero, negative, empty and non-numeric settings all become 3600, and 1 is the smallest value
// taken as it is. Each round creates the same id again, so the due time comes from a newly armed
// session.
TEST_F(sessions, the_timeout_setting_below_one_means_an_hour) {
    const struct {
        const char* setting;
        int seconds;
    } cases[] = {{"0", 3600}, {"", 3600}, {"-5", 3600}, {"x", 3600}, {"120", 120}, {"1", 1}};
    for (auto& c : cases) {
        set_setting_raw(s_session_timeout, str(c.setting));
        EXPECT_EQ(session_timeout_seconds(), c.seconds) << c.setting;
        http_session* made = create_http_session(http_session(2), str("cccccccccccccccccccc"));
        EXPECT_EQ(made->expiry.due_time().ns(), fake_now + seconds(c.seconds)) << c.setting;
    }
}

TEST_F(sessions, counters_fall_only_for_counted_sessions_and_never_below_zero) {
    // The counters belong to the whole program and may not start at zero, so every check is a
    // difference from these values.
    int pac = pac_session_count(), other = other_session_count();
    http_session panel(3);
    panel.set_variable(str("type"), str("pac"));
    // The session in the map is what gets counted, not the prototype. Its "type" variable decides
    // the counter: "pac" raises the panel count, a session without it the other one.
    count_session_opened(*create_http_session(panel, str("aaaaaaaaaaaaaaaaaaaa")));
    count_session_opened(*create_http_session(http_session(2), str("bbbbbbbbbbbbbbbbbbbb")));
    create_http_session(http_session(2), str("cccccccccccccccccccc"));   // not counted
    EXPECT_EQ(pac_session_count(), pac + 1);
    EXPECT_EQ(other_session_count(), other + 1);
    // The operator panel expires by its timer.
    fire(str("aaaaaaaaaaaaaaaaaaaa"));
    EXPECT_EQ(pac_session_count(), pac);
    remove_http_session(str("cccccccccccccccccccc"));
    // Removing the session that was never counted leaves the counter alone; lowering it here would
    // lose the count of the one still open.
    EXPECT_EQ(other_session_count(), other + 1);
    remove_http_session(str("bbbbbbbbbbbbbbbbbbbb"));
    remove_http_session(str("bbbbbbbbbbbbbbbbbbbb"));   // gone: nothing more
    remove_http_session(str("never-there"));
    EXPECT_EQ(other_session_count(), other);
    EXPECT_EQ(find_http_session(str("never-there")), nullptr);
    EXPECT_GE(pac_session_count(), 0);
}

// The status mail (messaging's format_session_stats) reads the counters
// through the frame's wiring: operator-panel sessions as PAC, the others as
// HTTP.
TEST_F(sessions, the_status_mail_reads_the_counters_through_the_wiring) {
    http_session panel(3);
    panel.set_variable(str("type"), str("pac"));
    count_session_opened(*create_http_session(panel, str("aaaaaaaaaaaaaaaaaaaa")));
    count_session_opened(*create_http_session(http_session(2), str("bbbbbbbbbbbbbbbbbbbb")));
    count_session_opened(*create_http_session(http_session(2), str("cccccccccccccccccccc")));
    // Only the start of the mail text is compared, cut to the length of the expected part, so
    // whatever follows the semicolon is left open.
    str expected = str::format("Sessions: PAC=%d, HTTP=%d;", pac_session_count(), other_session_count());
    EXPECT_EQ(format_session_stats().left(expected.length()).to_string(), expected.to_string());
    for (const char* id : {"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccc"})
        remove_http_session(str(id));
}

TEST_F(sessions, an_old_timer_never_removes_a_later_session_of_the_same_id) {
    str id("aaaaaaaaaaaaaaaaaaaa");
    // Keeps the callback of the first session beyond its life, as if a worker had picked it up
    // just before the removal.
    callback old_expiry = create_http_session(http_session(2), id)->expiry.pending_callback();
    remove_http_session(id);
    create_http_session(http_session(1), id);
    // A callback that went by the id alone would erase the new session here. The rights, 2 for the
    // old and 1 for the new, show which of the two is left.
    old_expiry.execute();
    ASSERT_NE(find_http_session(id), nullptr);
    EXPECT_EQ(find_http_session(id)->rights, 1);
    // Nor does the timer of an arming that a renewal replaced.
    callback before_renewal = find_http_session(id)->expiry.pending_callback();
    // Renewal arms the timer anew, so the callback saved before it belongs to an arming that no
    // longer counts.
    schedule_http_session_expiry(id);
    before_renewal.execute();
    EXPECT_NE(find_http_session(id), nullptr);
}

TEST_F(sessions, a_request_keeps_the_id_and_finds_a_gone_session_as_none) {
    http_request r(0, false);
    EXPECT_EQ(r.current_session(), nullptr);
    // The request holds the id, not a pointer, and current_session() looks it up at each call. A
    // session that goes away in between gives nullptr instead of a dangling pointer.
    r.session_id = str("aaaaaaaaaaaaaaaaaaaa");
    create_http_session(http_session(0), r.session_id);
    EXPECT_TRUE(is_admin_session(r.current_session()));
    remove_http_session(r.session_id);   // as the expiry does during a pause
    EXPECT_EQ(r.current_session(), nullptr);
    EXPECT_FALSE(is_admin_session(r.current_session()));
}

// Whoever reads the log must not be able to take a session over.
TEST_F(sessions, removal_logs_only_the_start_of_the_id) {
    http_session record(2);
    create_http_session(record, str("aaaaaaaaaaaaaaaaaaaa"));
    // Capturing starts after the creation, so the lines checked below come from the removal.
    test_support::marked_log log(true);
    remove_http_session(str("aaaaaaaaaaaaaaaaaaaa"));
    EXPECT_EQ(log.count("Remove http session aaaa..."), 1);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("aaaaaaaaaaaaaaaaaaaa"), std::string::npos) << line;
    EXPECT_EQ(short_session_id(str("abcdefghij0123456789")).to_string(), "abcd...");
}

// Rights 0 pass both tests, 1 only the domain test, and higher numbers neither. A null session has
// no rights, so callers may pass the result of a failed lookup directly.
TEST(session_rights, admin_tests_by_rights) {
    const struct {
        int rights;
        bool admin, domain_admin;
    } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}, {3, false, false}, {4, false, false}};
    for (auto& c : cases) {
        http_session x(c.rights);
        EXPECT_EQ(is_admin_session(&x), c.admin) << c.rights;
        EXPECT_EQ(is_domain_admin_session(&x), c.domain_admin) << c.rights;
    }
    EXPECT_FALSE(is_admin_session(nullptr));
    EXPECT_FALSE(is_domain_admin_session(nullptr));
}

TEST(session_rights, page_variables_from_the_request) {
    // The request's value "7" wins wherever it is present. Without it the name decides: "skip"
    // returns to "0", "registered" becomes "all", "dialplan" keeps its "3", and "view_type" stays
    // unset.
    const struct {
        const char* name;
        bool in_request;
        const char* before;   // nullptr: not set
        const char* after;    // nullptr: still not set
    } cases[] = {
        {"skip", true, "5", "7"},   {"skip", false, "5", "0"},          {"registered", false, nullptr, "all"},
        {"registered", true, "all", "7"}, {"dialplan", false, "3", "3"}, {"view_type", false, nullptr, nullptr},
        {"adrbook", true, nullptr, "7"},
    };
    for (auto& c : cases) {
        std::map<str, str> params;
        str_hash_map vars;
        if (c.in_request) params[str(c.name)] = str("7");
        if (c.before) vars[str(c.name)] = str(c.before);
        set_page_variable_from_request(params, vars, str(c.name));
        auto it = vars.find(str(c.name));
        if (!c.after) EXPECT_EQ(it, vars.end()) << c.name;
        else {
            ASSERT_NE(it, vars.end()) << c.name;
            EXPECT_EQ(it->second.to_string(), c.after) << c.name;
        }
        // Catches an empty entry left behind by a mere lookup, as operator[] on the map would
        // make.
        EXPECT_EQ(vars.size(), c.after ? 1u : 0u);
    }
}

}  // namespace
