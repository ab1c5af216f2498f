// The maintenance thread itself, on a clock of its own: a whole day of
// quarter-hour wakes in well under a second, the automatic reboot with the
// lock released as soon as the refused reboot returns, and a wall clock that
// jumps.
#include "frame/maintenance.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "config/settings.h"
#include "core/main_mutex.h"
#include "frame_fixture.h"
#include "messaging/account_events.h"
#include "config/time_zones.h"

namespace {

// 2024-10-01 00:00:00 UTC.
const uint64_t day0 = 20000ull * 86400;

uint64_t at_ms(int hour, int minute, int second = 0, int day = 0) {
    return (day0 + (int64_t)day * 86400 + hour * 3600 + minute * 60 + second) * 1000;
}

std::string clock_text(uint64_t ms) {
    uint64_t s = ms / 1000;
    int64_t day = ((int64_t)s - (int64_t)day0) / 86400 - (s < day0 ? 1 : 0);
    return str::format("%d %s:%s:%s", (int)day, str((int)(s / 3600 % 24), 2), str((int)(s / 60 % 60), 2),
                       str((int)(s % 60), 2))
        .to_string();
}

// The thread's clock: a sleep moves the time on at once.
struct sleep_record {
    std::string started;   // day and time when the sleep began
    int seconds;
    bool locked;           // main_mutex held by the sleeping thread
};
uint64_t clock_ms;
std::vector<sleep_record> sleeps;
std::vector<std::string> mails;   // "day hh:mm:ss request", taken at each pause
std::function<void(int)> before_sleep;

timestamp fake_now() { return timestamp(clock_ms); }
void fake_sleep(int seconds) {
    if (before_sleep) before_sleep(seconds);
    sleeps.push_back({clock_text(clock_ms), seconds, main_mutex.held_by_this_thread()});
    if (seconds == 1 && !messaging_requests.empty())
        mails.push_back(clock_text(clock_ms).substr(0, 7) + " " + S(messaging_requests.back()));
    clock_ms += (uint64_t)seconds * 1000;
}

struct maintenance_thread : frame_test {
    void SetUp() override {
        frame_test::SetUp();
        sleeps.clear();
        mails.clear();
        messaging_requests.clear();
        before_sleep = nullptr;
        set_maintenance_clock(fake_now, fake_sleep);
        define_time_zone(str("Test+1"), 3600);
    }
    void TearDown() override {
        set_maintenance_clock(nullptr, nullptr);
        before_sleep = nullptr;
        frame_test::TearDown();
    }
    // The thread body for that many wakes, on a thread of its own with real
    // locks, as the running exchange has them.
    void run_thread(uint64_t start_ms, int wakes) {
        clock_ms = start_ms;
        lock_bypass = false;
        std::thread t(run_maintenance_thread_for, wakes);
        t.join();
        lock_bypass = true;
    }
    // The quarter-hour sleeps: every sleep that is not a pause or a step of
    // the start or of the reboot.
    static std::vector<sleep_record> quarter_sleeps() {
        std::vector<sleep_record> out;
        for (size_t i = 2; i < sleeps.size(); i++)
            if (sleeps[i].seconds != 1 && sleeps[i].seconds != 10 && sleeps[i].seconds != 70) out.push_back(sleeps[i]);
        return out;
    }
};

TEST_F(maintenance_thread, wake_at_10_07_42_sleeps_until_10_15_42) {
    run_thread(at_ms(10, 7, 22), 2);
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[0].seconds, 10);   // then the large tables
    EXPECT_EQ(sleeps[1].seconds, 10);
    EXPECT_EQ(sleeps[2].started, "0 10:07:42");
    EXPECT_EQ(sleeps[2].seconds, 480);
    EXPECT_EQ(sleeps[3].started, "0 10:15:42");
    EXPECT_EQ(sleeps[3].seconds, 900);
    for (const sleep_record& s : sleeps) EXPECT_FALSE(s.locked) << s.started;
}

TEST_F(maintenance_thread, a_whole_day) {
    int a = add_domain("a.example");
    int b = add_domain("b.example");
    domains.set(a, str("email_cdr"), str("cdr@a"), true, false);
    domains.set(b, str("email_cdr"), str("cdr@b"), true, false);
    domains.set(b, str("tz"), str("Test+1"), true, false);
    domains.set(a, str("reset_dnd"), str("true"), true, false);
    int reporter = add_account(a, "40");
    int late = add_account(a, "41");
    users.set(reporter, str("email_cdr"), str("u40@a"), true, false);
    users.set(reporter, str("cdr_time"), str("07:30"), true, false);
    users.set(late, str("email_cdr"), str("u41@a"), true, false);
    users.set(late, str("cdr_time"), str("07:50"), true, false);
    set_ext(reporter, "dnd", "true");
    set_setting(s_reboot, str("wait"), false);
    int leg = legs.create_row(false);
    // The last call ends at 02:50.
    before_sleep = [leg](int seconds) {
        if (clock_ms + seconds * 1000ull >= at_ms(2, 50) && legs.has_row(leg)) {
            main_mutex.lock();
            legs.delete_row(leg);
            main_mutex.unlock();
        }
    };
    test_support::marked_log log(true);
    // Starts at 23:44:40 the day before; the first wake is midnight, the
    // last midnight a day later.
    run_thread(at_ms(23, 44, 40, -1), 97);

    std::string A = std::to_string(a), B = std::to_string(b), R = std::to_string(reporter),
                L = std::to_string(late);
    EXPECT_EQ(mails, (std::vector<std::string>{
                         "0 00:00 send_cdr_report_email 0 " + A + " cdr@a",
                         "0 00:00 send_account_cdr_email " + A + " " + R + " u40@a 1",
                         "0 00:00 send_account_cdr_email " + A + " " + L + " u41@a 1",
                         "0 00:00 send_extension_status_email " + R + " 0",
                         "0 07:30 send_account_cdr_email " + A + " " + R + " u40@a 0",
                         "0 23:00 send_cdr_report_email 0 " + B + " cdr@b",
                         "1 00:00 send_cdr_report_email 0 " + A + " cdr@a",
                         "1 00:00 send_account_cdr_email " + A + " " + R + " u40@a 1",
                         "1 00:00 send_account_cdr_email " + A + " " + L + " u41@a 1",
                     }));
    EXPECT_EQ(get_ext(reporter, "dnd"), "false");

    // "wait" became "next" at midnight; the reboot came at the first wake
    // without a leg, 03:00, and only then.
    EXPECT_EQ(log.count("Automatic reboot"), 1);
    EXPECT_EQ(log.count("Reboot failed"), 1);
    EXPECT_EQ(S(get_setting(s_reboot)), "");
    std::vector<sleep_record> reboot_waits;
    for (const sleep_record& s : sleeps)
        if (s.seconds == 10 || s.seconds == 60) reboot_waits.push_back(s);
    // The two start sleeps, then the 10 s before the reboot call with the
    // lock held and the minute after it without.
    ASSERT_EQ(reboot_waits.size(), 4u);
    EXPECT_EQ(reboot_waits[2].started.substr(0, 7), "0 03:00");
    EXPECT_TRUE(reboot_waits[2].locked);
    EXPECT_EQ(reboot_waits[3].seconds, 60);
    EXPECT_FALSE(reboot_waits[3].locked);

    // 97 quarter-hour sleeps (all but the minute after the reboot call),
    // the last wake just after midnight.
    int quarter = 0;
    for (const sleep_record& s : sleeps) {
        if (s.seconds >= 60) quarter++;
        if (s.seconds == 1) {
            EXPECT_FALSE(s.locked) << "a pause keeps main_mutex: " << s.started;
        }
    }
    EXPECT_EQ(quarter - 1, 97);
    EXPECT_EQ(clock_text(clock_ms).substr(0, 7), "1 00:00");
}

TEST_F(maintenance_thread, reboot_waits_for_the_last_leg_and_needs_next) {
    struct c {
        const char* setting;
        bool leg;
        bool reboots;
        const char* after;
    } cases[] = {{"next", false, true, ""}, {"next", true, false, "next"}, {"wait", false, false, "wait"},
                 {"", false, false, ""},    {"now", false, false, "now"}};
    for (const c& x : cases) {
        set_setting(s_reboot, str(x.setting), false);
        int leg = x.leg ? legs.create_row(false) : 0;
        test_support::marked_log log(true);
        run_thread(at_ms(12, 0), 1);   // one wake at 12:15: no day end
        EXPECT_EQ(log.count("Automatic reboot"), x.reboots ? 1 : 0) << x.setting << " leg " << x.leg;
        EXPECT_EQ(S(get_setting(s_reboot)), x.after) << x.setting << " leg " << x.leg;
        if (leg) legs.delete_row(leg);
    }
}

// The refused reboot returns; call control must not wait out another
// minute for main_mutex.
TEST_F(maintenance_thread, main_mutex_is_free_once_the_reboot_call_returns) {
    set_setting(s_reboot, str("next"), false);
    std::atomic<int> stage{0};
    std::atomic<bool> took_lock{false};
    before_sleep = [&](int seconds) {
        if (seconds != 60) return;
        stage = 1;   // the reboot call has returned
        for (int i = 0; i < 500 && stage != 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    clock_ms = at_ms(12, 0);
    lock_bypass = false;
    std::thread t(run_maintenance_thread_for, 1);
    for (int i = 0; i < 500 && stage != 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(stage.load(), 1) << "the thread never reached the pause after the reboot call";
    // Call control (this thread) takes the lock while the maintenance thread
    // still pauses.
    std::thread call_control([&] {
        main_mutex.lock();
        took_lock = true;
        main_mutex.unlock();
    });
    for (int i = 0; i < 300 && !took_lock; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool during_pause = took_lock;
    stage = 2;
    call_control.join();
    t.join();
    lock_bypass = true;
    EXPECT_TRUE(during_pause) << "main_mutex stayed held through the minute after the reboot call";
}

TEST_F(maintenance_thread, a_jumping_clock_never_makes_it_spin) {
    int a = add_domain("a.example");
    domains.set(a, str("email_cdr"), str("cdr@a"), true, false);
    int n = 0;
    // Back five hours, forward two days, back to 1970, far ahead.
    before_sleep = [&](int seconds) {
        if (seconds < 60) return;
        n++;
        if (n == 3) clock_ms -= 5 * 3600 * 1000ull;
        if (n == 6) clock_ms += 2 * 86400 * 1000ull;
        if (n == 9) clock_ms = 7 * 1000;
        if (n == 12) clock_ms = 4102444800000ull;   // 2100
    };
    auto started = std::chrono::steady_clock::now();
    run_thread(at_ms(23, 40), 16);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    std::vector<sleep_record> q = quarter_sleeps();
    EXPECT_EQ(q.size(), 16u);
    for (const sleep_record& s : q) {
        EXPECT_GE(s.seconds, 60) << s.started;
        EXPECT_LE(s.seconds, 900) << s.started;
    }
    // The midnight that came twice (the clock went back) sent its mail
    // twice; no wake sent it more than once.
    int midnight_mails = 0;
    for (const std::string& m : mails) midnight_mails += m.find("send_cdr_report_email") != std::string::npos;
    EXPECT_GE(midnight_mails, 1);
    EXPECT_LE(midnight_mails, 16);
}

}  // namespace
