// The registrar's expiry heap: due order, restarts, cancels and timers that
// go while the due ones run.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/timer.h"
#include "sipserver/registration_expiry.h"

namespace {

std::vector<std::string> ran;
void note_due(const str& call_id) { ran.push_back(call_id.to_string()); }

const rtimestamp far_future = rtimestamp::from_seconds(1000000);

struct registration_expiry_test : ::testing::Test {
    void SetUp() override {
        ran.clear();
        ASSERT_EQ(registration_expiries_size(), 0);
    }
    void TearDown() override { EXPECT_EQ(registration_expiries_size(), 0); }
    rtimestamp later() { return rtimestamp::now() + far_future; }
};

TEST_F(registration_expiry_test, due_timers_run_earliest_first_and_equal_ones_in_start_order) {
    struct start_case {
        int seconds;
        const char* call_id;
    } cases[] = {{30, "c"}, {10, "a"}, {20, "b1"}, {20, "b2"}, {0, "now"}, {-5, "now2"}, {3600, "late"}};
    std::vector<std::unique_ptr<registration_expiry>> timers;
    for (const start_case& c : cases) {
        timers.push_back(std::make_unique<registration_expiry>());
        timers.back()->start(rtimestamp::from_seconds(c.seconds), str(c.call_id));
        EXPECT_TRUE(timers.back()->is_running());
    }
    EXPECT_EQ(timers[1]->remaining_seconds(), 10);
    EXPECT_EQ(timers[6]->remaining_seconds(), 3600);
    // Nothing is due before its time.
    EXPECT_EQ(run_due_registration_expiries(rtimestamp::now(), 100, note_due), 2);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "now2"}));
    EXPECT_FALSE(timers[4]->is_running());
    EXPECT_EQ(timers[4]->remaining_seconds(), 0);
    // The limit bounds one run.
    EXPECT_EQ(run_due_registration_expiries(later(), 2, note_due), 2);
    EXPECT_EQ(run_due_registration_expiries(later(), 100, note_due), 3);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "now2", "a", "b1", "b2", "c", "late"}));
}

TEST_F(registration_expiry_test, restart_cancel_and_destruction_take_the_old_entry_away) {
    registration_expiry a, b, c;
    a.start(rtimestamp::from_seconds(10), str("a"));
    b.start(rtimestamp::from_seconds(20), str("b"));
    c.start(rtimestamp::from_seconds(30), str("c"));
    a.start(rtimestamp::from_seconds(40), str("a"));   // later now
    EXPECT_EQ(a.remaining_seconds(), 40);
    EXPECT_EQ(registration_expiries_size(), 3);
    b.cancel();
    EXPECT_FALSE(b.is_running());
    {
        registration_expiry d;
        d.start(rtimestamp::from_seconds(5), str("d"));
        registration_expiry copy(d);   // a copy starts idle
        EXPECT_FALSE(copy.is_running());
    }
    EXPECT_EQ(registration_expiries_size(), 2);
    run_due_registration_expiries(later(), 100, note_due);
    EXPECT_EQ(ran, (std::vector<std::string>{"c", "a"}));
}

// A due callback removes records: it may cancel or destroy timers that are
// due in the same run, or start its own again.
std::map<std::string, std::unique_ptr<registration_expiry>> owners;
void remove_next(const str& call_id) {
    ran.push_back(call_id.to_string());
    if (call_id == "first") owners.erase("second");          // due too, goes unrun
    if (call_id == "third") owners["fourth"]->cancel();
    if (call_id == "fifth") owners["fifth"]->start(rtimestamp::from_seconds(3600), str("fifth again"));
}

TEST_F(registration_expiry_test, a_callback_may_cancel_destroy_or_restart_timers) {
    const char* names[] = {"first", "second", "third", "fourth", "fifth"};
    int seconds = 1;
    for (const char* name : names) {
        owners[name] = std::make_unique<registration_expiry>();
        owners[name]->start(rtimestamp::from_seconds(seconds++), str(name));
    }
    EXPECT_EQ(run_due_registration_expiries(later(), 100, remove_next), 4);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "third", "fifth", "fifth again"}));
    owners.clear();
}

// Random starts, restarts and cancels against a model: the run order is
// the model's order by due time, then start order.
TEST_F(registration_expiry_test, any_mix_of_changes_runs_in_due_order) {
    std::mt19937 random(7);
    const int n = 300;
    std::vector<std::unique_ptr<registration_expiry>> timers;
    for (int i = 0; i < n; i++) timers.push_back(std::make_unique<registration_expiry>());
    std::map<int, std::pair<int, int>> model;   // timer -> (seconds, start number)
    int starts = 0;
    for (int step = 0; step < 5000; step++) {
        int i = int(random() % n);
        if (random() % 4 == 0) {
            timers[i]->cancel();
            model.erase(i);
        } else {
            int seconds = int(random() % 50);
            timers[i]->start(rtimestamp::from_seconds(seconds + 10), str::from(std::to_string(i)));
            model[i] = {seconds, starts++};
        }
        ASSERT_EQ(registration_expiries_size(), int(model.size()));
    }
    std::map<std::pair<int, int>, int> order;
    for (auto& m : model) order[m.second] = m.first;
    std::vector<std::string> want;
    for (auto& o : order) want.push_back(std::to_string(o.second));
    EXPECT_EQ(run_due_registration_expiries(later(), n + 1, note_due), int(want.size()));
    EXPECT_EQ(ran, want);
}

}  // namespace

namespace {

// Runs the jobs of sip_thread_queue that are due now.
void run_due_jobs() {
    for (;;) {
        rtimestamp now;
        int serial = 0;
        if (sip_thread_queue.time_to_next(now, serial, true) != 0) return;
        sip_thread_queue.execute_first();
    }
}

}  // namespace

// Records due one by one share the timeout's wake-ups: after one, the next
// comes 50 ms later at the earliest, however soon its record is due.
TEST_F(registration_expiry_test, wake_ups_of_records_due_one_by_one_are_spaced) {
    registration_expiry a, b;
    const rtimestamp t0 = rtimestamp::now();
    a.start(rtimestamp(), str("gone-a"));   // no such record: only its wake-up counts
    run_due_jobs();
    EXPECT_FALSE(a.is_running());
    b.start(rtimestamp(), str("gone-b"));
    rtimestamp now;
    int serial = 0;
    int ms = sip_thread_queue.time_to_next(now, serial, true);
    ASSERT_GE(ms, 0);
    EXPECT_GE(now.ms_since(t0) + ms, 49);   // due no earlier than 50 ms after the first wake-up
    EXPECT_TRUE(b.is_running());
    b.cancel();
}
