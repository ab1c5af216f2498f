#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/mutex.h"

// Read during static initialisation, before any test can clear it.
static const bool bypass_at_start = lock_bypass;

namespace {

// Real locking for the length of one test; the flag is put back afterwards.
class MutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = lock_bypass;
        lock_bypass = false;
    }
    void TearDown() override { lock_bypass = saved; }
    bool saved = true;
};

// Opens a log file of its own so that the alert lines can be read back.
class MutexAlertTest : public MutexTest {
protected:
    void SetUp() override {
        MutexTest::SetUp();
        char tmpl[] = "/tmp/tolvard_mutex_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        set_log_file_name(str::from(path));
        static int n = 0;
        write_log(LOG_GENERAL, 0, str::format("Mutex test: open %d", ++n), str::null);
        log_flush();
        mark = contents().size();
    }
    void TearDown() override {
        set_log_file_name(str());
        static int n = 0;
        write_log(LOG_GENERAL, 0, str::format("Mutex test: close %d", ++n), str::null);
        log_flush();
        unlink(path.c_str());
        MutexTest::TearDown();
    }
    std::string contents() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // What was written since the test began.
    std::string alerts() { return contents().substr(mark); }

    std::string path;
    size_t mark = 0;
};

// True when another thread cannot take m within a short wait; the thread is
// left waiting and gets the lock once m is free (joined by the caller).
bool held_off(mutex& m, std::thread& t, std::atomic<bool>& got) {
    got = false;
    t = std::thread([&] {
        m.lock();
        got = true;
        m.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !got;
}

}  // namespace

TEST(Mutex, BypassIsSetWhenTheProcessStarts) { EXPECT_TRUE(bypass_at_start); }

TEST(MutexThread, BypassMakesLockAndUnlockNothing) {
    bool saved = lock_bypass;
    lock_bypass = true;
    mutex m;
    m.lock();
    EXPECT_EQ(m.entry_count(), 0);
    std::atomic<bool> got{false};
    std::thread t([&] {
        m.lock();
        got = true;
    });
    t.join();   // not held off
    EXPECT_TRUE(got);
    m.unlock();
    m.unlock();
    EXPECT_EQ(m.entry_count(), 0);
    lock_bypass = saved;
}

TEST_F(MutexTest, ThreadIsHeldOffUntilUnlock) {
    mutex m;
    m.lock();
    EXPECT_EQ(m.entry_count(), 1);
    std::atomic<bool> got;
    std::thread t;
    EXPECT_TRUE(held_off(m, t, got));
    m.unlock();
    t.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(m.entry_count(), 0);
}

TEST_F(MutexTest, HolderReleasesAtScopeEnd) {
    mutex m;
    {
        mutex_holder h(m);
        EXPECT_EQ(m.entry_count(), 1);
        assert_locked(m, "test");
    }
    EXPECT_EQ(m.entry_count(), 0);
}

// assert_locked checks the holder: it reports a mutex that is free or held
// by another thread, and is silent for the holder (also at a nested entry)
// and while locking is bypassed.
TEST_F(MutexAlertTest, AssertLockedKnowsTheOwningThread) {
    bool fatal = lock_assert_fatal;
    lock_assert_fatal = false;   // count and read the alerts instead of stopping
    mutex m;
    int before = lock_assert_failures.load();
    std::string expected;

    assert_locked(m, "table::get");   // free
    expected += "ALERT: Mutex Not Held: table::get\n";
    EXPECT_EQ(alerts(), expected);

    m.lock();
    assert_locked(m, "read_table");   // held here: silent
    EXPECT_EQ(alerts(), expected);

    std::atomic<int> step{0};
    std::thread other([&] {
        assert_locked(m, "send_packet");   // held by the main thread
        step = 1;
        m.lock();   // waits for the main thread
        step = 2;
        while (step.load() != 3) std::this_thread::yield();
        m.unlock();
    });
    while (step.load() != 1) std::this_thread::yield();
    expected += "ALERT: Mutex Not Held: send_packet\n";
    EXPECT_EQ(alerts(), expected);
    m.unlock();
    while (step.load() != 2) std::this_thread::yield();
    assert_locked(m, "sip_connections");   // now held by the other thread
    expected += "ALERT: Mutex Not Held: sip_connections\n";
    EXPECT_EQ(alerts(), expected);
    step = 3;
    other.join();

    m.lock();
    m.lock();   // nested entry: ALERT of its own, still the holder
    expected += "ALERT: Allocate Mutex\n";
    m.unlock();
    expected += "ALERT: Release Mutex\n";
    assert_locked(m, "resend_packet");   // still held after the nested exit
    m.unlock();
    assert_locked(m, "message_repetition");   // released
    expected += "ALERT: Mutex Not Held: message_repetition\n";
    EXPECT_EQ(alerts(), expected);
    EXPECT_EQ(lock_assert_failures.load() - before, 4);

    lock_bypass = true;   // no lock is taken, so there is nothing to check
    assert_locked(m, "start-up");
    lock_bypass = false;
    EXPECT_EQ(alerts(), expected);
    lock_assert_fatal = fatal;
}

// Every unit-test program links the switch that makes a failed check stop
// the program, so a missing lock cannot go unnoticed in a test.
TEST(MutexDeathTest, FailedAssertStopsTestPrograms) {
    EXPECT_TRUE(lock_assert_fatal);
    EXPECT_DEATH(
        {
            lock_bypass = false;
            mutex m;
            assert_locked(m, "pending_packet_remove");
        },
        "ALERT: Mutex Not Held: pending_packet_remove");
}

TEST_F(MutexAlertTest, NestedEntryAndExitAreReportedAndKeepTheLock) {
    mutex m;
    m.lock();
    m.lock();
    EXPECT_EQ(m.entry_count(), 2);
    EXPECT_EQ(alerts(), "ALERT: Allocate Mutex\n");
    m.unlock();
    EXPECT_EQ(m.entry_count(), 1);
    EXPECT_EQ(alerts(), "ALERT: Allocate Mutex\nALERT: Release Mutex\n");
    // Still held after the nested exit.
    std::atomic<bool> got;
    std::thread t;
    EXPECT_TRUE(held_off(m, t, got));
    m.unlock();   // the last exit: no alert
    t.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(m.entry_count(), 0);
    EXPECT_EQ(alerts(), "ALERT: Allocate Mutex\nALERT: Release Mutex\n");
}

TEST_F(MutexAlertTest, NamedMutexAndDestructionWhileHeld) {
    alignas(mutex) unsigned char area[sizeof(mutex)];
    mutex* m = new (area) mutex;
    m->set_name("table");
    m->lock();
    m->lock();
    m->unlock();
    EXPECT_EQ(alerts(), "ALERT: table: Allocate Mutex\nALERT: table: Release Mutex\n");
    m->set_name(nullptr);
    m->~mutex();   // count is 1
    EXPECT_EQ(alerts(), "ALERT: table: Allocate Mutex\nALERT: table: Release Mutex\nALERT: Destroy Mutex\n");
}

TEST_F(MutexTest, ConcurrentCounterStaysExact) {
    mutex m;
    long counter = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 20000; i++) {
                mutex_holder h(m);
                counter++;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(m.entry_count(), 0);
}

// The kernel's effective priority of the calling thread ("prio" of its
// scheduler record: 120 for an ordinary thread, below 100 for a real-time
// one, and for a thread lent a real-time priority by inheritance).
static int effective_priority() {
    std::ifstream in("/proc/thread-self/sched");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("prio", 0) == 0) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) return std::stoi(line.substr(colon + 1));
        }
    }
    return -1;
}

TEST_F(MutexTest, HolderRunsAtTheRealTimePriorityOfItsWaiter) {
    ASSERT_GT(effective_priority(), 99) << "needs /proc/thread-self/sched of an ordinary thread";
    mutex m(mutex::priority_inheritance);
    m.lock();
    std::atomic<int> raised{-1};
    std::thread waiter([&] {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_RR);
        raised = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
        m.lock();
        m.unlock();
    });
    while (raised.load() == -1) std::this_thread::yield();
    ASSERT_EQ(raised.load(), 0) << "needs the privilege for real-time priority";
    // The boost arrives once the waiter blocks; wait for it with a bound.
    int seen = effective_priority();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen > 99 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = effective_priority();
    }
    m.unlock();
    waiter.join();
    EXPECT_LT(seen, 100) << "the holder kept its ordinary priority while a real-time thread waited";
    EXPECT_GT(effective_priority(), 99) << "the lent priority outlived the lock";
}
