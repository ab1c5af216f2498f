/*
 * Exercises callbacks, timeouts and the queue that runs them, first on one thread and then with a
 * worker thread. A timeout puts a callback on a timeout_queue, which orders entries by due time;
 * execute_first, or run_timeout_queue on a worker, takes the first entry off and runs it. The
 * callbacks record what they saw in file-level variables, since they can only be handed texts and
 * a number. Threaded tests must stop and join the worker before its queue and lock go out of
 * scope.
 */
#include "core/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/udp.h"

namespace {

// What the callbacks of a test saw, in call order.
std::vector<std::string> calls;
// Holds the address of the text a callback was given, so that a test can tell whose object it was.
// It is compared, not followed, because the object may be gone by then.
const str* seen_text = nullptr;

void f_void() { calls.push_back("void"); }
void f_text(const str& a) {
    seen_text = &a;
    calls.push_back("text " + a.to_string());
}
void f_number(int n) { calls.push_back("number " + std::to_string(n)); }
void f_text2(const str& a, const str& b) { calls.push_back("text2 " + a.to_string() + " " + b.to_string()); }
void f_text_number(const str& a, int n) {
    seen_text = &a;
    calls.push_back("text_number " + a.to_string() + " " + std::to_string(n));
}
void f_text3(const str& a, const str& b, const str& c) {
    calls.push_back("text3 " + a.to_string() + " " + b.to_string() + " " + c.to_string());
}
void f_named(const str& a) { calls.push_back(a.to_string()); }

// Runs every entry of the queue that is there now or gets added by a run.
void drain(timeout_queue& q) {
    // first() is 0 on an empty queue. The bound of 1000 ends the loop even if a callback keeps
    // adding entries.
    for (int i = 0; i < 1000 && q.first() != 0; i++) q.execute_first();
}

// Gives each test a fresh queue and an empty record. The queue is a fixture member, so it outlives
// the timeouts declared in a test body, which take themselves off it when destroyed.
class Timer : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        seen_text = nullptr;
    }
    timeout_queue q;
};

TEST_F(Timer, CallbackRunsEachOfTheSixForms) {
    struct row {
        callback cb;
        const char* expected;
    };
    const row rows[] = {
        {callback(f_void), "void"},
        {callback(f_text, str("a")), "text a"},
        {callback(f_number, -3), "number -3"},
        {callback(f_text2, str("a"), str("b")), "text2 a b"},
        {callback(f_text_number, str("a"), 7), "text_number a 7"},
        {callback(f_text3, str("a"), str("b"), str("c")), "text3 a b c"},
    };
    for (const row& r : rows) {
        calls.clear();
        r.cb.execute();
        // Stops the test here if nothing ran, because the next line reads calls[0].
        ASSERT_EQ(calls.size(), 1u) << r.expected;
        EXPECT_EQ(calls[0], r.expected);
    }
}

TEST_F(Timer, CallbackPassesItsOwnCopyOfTheText) {
    str original("hello");
    callback cb(f_text_number, original, 7);
    cb.execute();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "text_number hello 7");
    // The callback receives a reference to the text stored inside cb, so the caller's string may
    // change or vanish after construction.
    EXPECT_EQ(seen_text, &cb.text1);
    EXPECT_NE(seen_text, &original);
    // A copy is independent of the source.
    callback copy(cb);
    copy.text1 = str("other");
    calls.clear();
    cb.execute();
    EXPECT_EQ(calls[0], "text_number hello 7");
}

TEST_F(Timer, DefaultOrUnknownCallbackRunsNothing) {
    callback none;
    none.execute();
    callback odd(f_void);
    // kind selects which form is called. With an unlisted value nothing may run, even though a
    // function is still set.
    odd.kind = 9;
    odd.execute();
    odd.kind = 0;
    odd.execute();
    EXPECT_TRUE(calls.empty());
}

TEST_F(Timer, CallbackObjectCounterFollowsLiveObjects) {
    int before = callback_objects.load();
    {
        callback a(f_void);
        callback b(a);
        callback c;
        EXPECT_EQ(callback_objects.load(), before + 3);
        c = a;   // assignment leaves the count alone
        EXPECT_EQ(callback_objects.load(), before + 3);
    }
    EXPECT_EQ(callback_objects.load(), before);
}

TEST_F(Timer, EqualDueTimesRunFirstInFirstOut) {
    // One due value is computed once and shared. Separate now() calls could differ by some
    // nanoseconds, and the order would then come from the due times instead of the order of
    // insertion.
    rtimestamp due = rtimestamp::now() - rtimestamp::from_ms(5);
    timeout a, b, c;
    a.start_at(q, due, callback(f_named, str("a")));
    b.start_at(q, due, callback(f_named, str("b")));
    c.start_at(q, due, callback(f_named, str("c")));
    // Restarting a moves it behind the others of the same due time.
    a.start_at(q, due, callback(f_named, str("a")));
    drain(q);
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_FALSE(a.is_running());
}

TEST_F(Timer, DelayOfZeroOrLessRunsAfterEntriesAlreadyDue) {
    // later is started first but is due last, so it stays queued after exactly three runs. A
    // negative delay counts as zero: taken literally, -5000 ms would put that entry ahead of
    // overdue, which is only 100 ms late.
    timeout overdue, zero, negative, later;
    later.start(q, rtimestamp::from_seconds(60), callback(f_named, str("later")));
    overdue.start_at(q, rtimestamp::now() - rtimestamp::from_ms(100), callback(f_named, str("overdue")));
    zero.start(q, rtimestamp(), callback(f_named, str("zero")));
    negative.start(q, rtimestamp::from_ms(-5000), callback(f_named, str("negative")));
    for (int i = 0; i < 3; i++) q.execute_first();
    EXPECT_EQ(calls, (std::vector<std::string>{"overdue", "zero", "negative"}));
    EXPECT_TRUE(later.is_running());
    EXPECT_FALSE(zero.is_running());
}

// A callback has no parameter for a timeout or a queue, so these two let it reach the ones it
// belongs to.
timeout* self_timeout = nullptr;
timeout_queue* self_queue = nullptr;
void restart_self(const str& name) {
    calls.push_back(name.to_string());
    // Restarting from inside the callback works because the running entry has already left the
    // queue; the new start adds a fresh entry that must survive the end of the run.
    self_timeout->start(*self_queue, rtimestamp::from_seconds(30), callback(f_named, str("second")));
}
void cancel_self() {
    calls.push_back("cancel");
    // The timeout already counts as idle while its own callback runs, so the cancel below has
    // nothing to remove.
    EXPECT_FALSE(self_timeout->is_running());
    self_timeout->cancel();
}
void destroy_self() {
    calls.push_back("destroy");
    // The timeout is freed while its callback is still running, so execute_first must not touch it
    // after the call.
    delete self_timeout;
    self_timeout = nullptr;
}

TEST_F(Timer, CallbackMayRestartCancelOrDestroyItsOwnTimeout) {
    timeout t;
    self_timeout = &t;
    self_queue = &q;
    t.start(q, rtimestamp(), callback(restart_self, str("first")));
    q.execute_first();
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(t.is_running());
    EXPECT_EQ(q.size(), 1);
    // Rounding to the nearest second hides the few milliseconds since the restart.
    EXPECT_EQ(t.remaining_seconds(), 30);

    // The 30 second entry is still queued here; starting again replaces both its due time and its
    // callback, which is why the queue ends up empty after one run.
    t.start(q, rtimestamp(), callback(cancel_self));
    q.execute_first();
    EXPECT_FALSE(t.is_running());
    EXPECT_EQ(q.size(), 0);

    // On the heap, because destroy_self deletes it.
    self_timeout = new timeout;
    self_timeout->start(q, rtimestamp(), callback(destroy_self));
    q.execute_first();
    EXPECT_EQ(self_timeout, nullptr);
    EXPECT_EQ(calls.back(), "destroy");
}

TEST_F(Timer, CopyAndAssignmentOfAQueuedTimeoutRunBoth) {
    rtimestamp due = rtimestamp::now();
    timeout a;
    a.start_at(q, due, callback(f_named, str("a")));
    timeout copy(a);
    timeout assigned;
    assigned.start(q, rtimestamp::from_seconds(60), callback(f_named, str("old")));
    // Assignment drops the target's own entry and queues a copy of the source's, with the same due
    // time and callback. That leaves three entries, and "old" does not run.
    assigned = a;
    EXPECT_EQ(q.size(), 3);
    EXPECT_EQ(copy.due_hex(), a.due_hex());
    drain(q);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "a"}));

    timeout idle;
    timeout idle_copy(idle);
    EXPECT_FALSE(idle_copy.is_running());
    assigned.start(q, rtimestamp::from_seconds(60), callback(f_void));
    // Assigning from an idle timeout cancels the target.
    assigned = idle;
    EXPECT_FALSE(assigned.is_running());
    EXPECT_EQ(q.size(), 0);
}

TEST_F(Timer, CancelAndDestructionTakeTheEntryOff) {
    int before = timeout_objects.load();
    {
        timeout t;
        EXPECT_EQ(timeout_objects.load(), before + 1);
        t.cancel();   // idle: nothing happens
        t.start(q, rtimestamp::from_seconds(5), callback(f_void));
        EXPECT_EQ(q.size(), 1);
        t.cancel();
        EXPECT_EQ(q.size(), 0);
        // Left running on purpose: the end of the scope destroys it, and the destructor has to
        // remove the entry, or the queue would keep one for a dead object.
        t.start(q, rtimestamp::from_seconds(5), callback(f_void));
    }
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(timeout_objects.load(), before);
    q.execute_first();   // empty queue: nothing
    EXPECT_TRUE(calls.empty());
}

TEST_F(Timer, StartingOnAnotherQueueMovesTheTimeout) {
    timeout_queue other;
    timeout t;
    t.start(q, rtimestamp(), callback(f_void));
    // A timeout is on one queue at a time, so this start also takes it off q, and f_void does not
    // run.
    t.start(other, rtimestamp(), callback(f_number, 1));
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(other.size(), 1);
    other.execute_first();
    EXPECT_EQ(calls, (std::vector<std::string>{"number 1"}));
}

TEST_F(Timer, RemainingTimeRoundsToTheNearest) {
    // The same fixed now sets and measures each due time, so the results don't depend on how long
    // the test takes.
    rtimestamp now = rtimestamp::now();
    timeout t;
    EXPECT_EQ(t.remaining_seconds(now), 0);
    EXPECT_EQ(t.remaining_ms(now), 0);
    EXPECT_EQ(t.due_hex(), str());
    struct row {
        int64_t due_ns;
        int ms;
        int seconds;
    };
    const row rows[] = {
        {1499000000, 1499, 1}, {1500000000, 1500, 2}, {1499600000, 1500, 2},
        {499000000, 499, 0},   {2500000000, 2500, 3}, {-2000000000, -1999, -1},
    };
    for (const row& r : rows) {
        t.start_at(q, now + rtimestamp(r.due_ns), callback(f_void));
        EXPECT_EQ(t.remaining_ms(now), r.ms) << r.due_ns;
        EXPECT_EQ(t.remaining_seconds(now), r.seconds) << r.due_ns;
    }
}

TEST_F(Timer, DueHexIsLittleEndian) {
    timeout t;
    t.start_at(q, rtimestamp(1), callback(f_void));
    EXPECT_EQ(t.due_hex(), str("0100000000000000"));
    t.start_at(q, rtimestamp(0x0123456789abcdefLL), callback(f_void));
    EXPECT_EQ(t.due_hex(), str("efcdab8967452301"));
}

TEST_F(Timer, TimeToNext) {
    rtimestamp now(12345);
    int serial = 77;
    // An empty queue answers -1 and leaves both reference arguments as they were.
    EXPECT_EQ(q.time_to_next(now, serial, true), -1);
    EXPECT_EQ(now.value, 12345);
    EXPECT_EQ(serial, 77);
    EXPECT_EQ(q.first(), 0);

    timeout a;
    a.start_at(q, rtimestamp::now() - rtimestamp::from_seconds(1), callback(f_void));
    // An overdue entry means no wait, so the answer is 0 and not a negative number, which would
    // look like an empty queue. The serial of the first entry comes back with it.
    EXPECT_EQ(q.time_to_next(now, serial, false), 0);
    EXPECT_EQ(serial, q.first());
    EXPECT_NE(serial, 0);

    a.start(q, rtimestamp::from_seconds(10), callback(f_void));
    int ms = q.time_to_next(now, serial, true);
    // now started out as 12345 ns, yet the wait is about 10 s, so it is measured from the current
    // clock. The lower bound leaves a second for a slow machine.
    EXPECT_GT(ms, 9000);
    EXPECT_LE(ms, 10000);
}

TEST_F(Timer, SerialsChangeWithEveryInsertion) {
    timeout a, b;
    a.start(q, rtimestamp::from_seconds(5), callback(f_void));
    int s1 = q.first();
    b.start(q, rtimestamp::from_seconds(1), callback(f_void));
    int s2 = q.first();
    EXPECT_NE(s1, s2);
    b.cancel();
    // A serial belongs to its entry: once b is gone, a is first again under the number it had
    // before.
    EXPECT_EQ(q.first(), s1);
}

TEST_F(Timer, NewFirstEntryPostsTheWakeupButALaterOneDoesNot) {
    semaphore s;
    q.set_wakeup(s);
    timeout a, b, c;
    a.start(q, rtimestamp::from_seconds(10), callback(f_void));   // first: posts
    b.start(q, rtimestamp::from_seconds(20), callback(f_void));   // behind: no post
    c.start(q, rtimestamp::from_seconds(5), callback(f_void));    // new first: posts
    // wait_ms returns 2 when it took a post and 1 when the time ran out. Two posts are expected,
    // from a and c; a third would mean that b had posted too.
    EXPECT_EQ(s.wait_ms(0), 2);
    EXPECT_EQ(s.wait_ms(0), 2);
    EXPECT_EQ(s.wait_ms(1), 1);
    // The queue outlives s, so it must let go of the semaphore before s is destroyed. After that
    // even a new first entry posts nothing.
    q.clear_wakeup();
    timeout d;
    d.start(q, rtimestamp(), callback(f_void));
    EXPECT_EQ(s.wait_ms(1), 1);
}

TEST_F(Timer, SemaphoreCountsPosts) {
    semaphore s;
    s.post();
    s.post();
    EXPECT_EQ(s.wait_ms(1000), 2);
    EXPECT_EQ(s.wait_ms(1000), 2);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.wait_ms(20), 1);
    // One millisecond under the requested 20 allows for differences in clock resolution.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(19));
    s.post();
    EXPECT_EQ(s.wait(), 2);
}

// ---------------------------------------------------------------------------
// Threads

struct bypass_off {
    bypass_off() { lock_bypass = false; }
    ~bypass_off() { lock_bypass = true; }
};

std::atomic<int> worker_runs{0};
std::atomic<bool> worker_lock_held{false};
mutex* worker_lock_ptr = nullptr;
void count_run() {
    // Jobs run with the worker's lock held.
    if (worker_lock_ptr && worker_lock_ptr->entry_count() == 1) worker_lock_held = true;
    // Counted last, so a test that sees the new count also sees the flag set above.
    worker_runs++;
}

// Polls about once a millisecond and returns as soon as the condition holds, with one last check
// at the end. Sleeps may overrun, so ms is a rough minimum for giving up, not an exact limit.
bool wait_until(const std::function<bool()>& cond, int ms) {
    for (int i = 0; i < ms; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

TEST(TimerQueue, ThreadWorkerWakesForANewFirstEntry) {
    bypass_off guard;
    timeout_queue q;
    mutex worker_lock;
    // Set before the thread starts and cleared after it is joined, because the worker reads this
    // plain pointer without synchronization.
    worker_lock_ptr = &worker_lock;
    worker_runs = 0;
    worker_lock_held = false;
    std::thread worker(run_timeout_queue, std::ref(q), std::ref(worker_lock));

    timeout far, soon;
    far.start(q, rtimestamp::from_seconds(3600), callback(count_run));
    // The worker now sleeps until the far entry; a new first entry wakes it.
    soon.start(q, rtimestamp::from_ms(10), callback(count_run));
    // Without the wakeup the worker would sleep for the hour of the far entry, and this would time
    // out. The far timeout must still be waiting afterwards.
    EXPECT_TRUE(wait_until([] { return worker_runs.load() == 1; }, 5000));
    EXPECT_TRUE(far.is_running());
    EXPECT_TRUE(worker_lock_held.load());

    // A job started while the lock is held by someone else waits for it.
    worker_lock.lock();
    soon.start(q, rtimestamp(), callback(count_run));
    // Gives a worker that ignores the lock time to run the job and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(worker_runs.load(), 1);
    worker_lock.unlock();
    EXPECT_TRUE(wait_until([] { return worker_runs.load() == 2; }, 5000));

    far.cancel();
    q.request_stop();
    worker.join();
    worker_lock_ptr = nullptr;
}

// One slot for each job id; 6 threads with 400 jobs use ids 0 to 2399. Raising either number must
// keep their product within the array.
std::atomic<int> concurrent_runs[4096];
void concurrent_job(int id) { concurrent_runs[id]++; }

TEST(TimerQueue, ConcurrentPostCancel) {
    bypass_off guard;
    const int threads = 6, per_thread = 400;
    for (auto& c : concurrent_runs) c = 0;
    timeout_queue q;
    mutex worker_lock;
    std::thread worker(run_timeout_queue, std::ref(q), std::ref(worker_lock));

    // Each thread owns its timeouts: those with an even index must run
    // exactly once (some are first parked far out and then moved to now),
    // those with an odd index are parked far out and cancelled, or destroyed.
    std::vector<std::vector<timeout>> owned(threads);
    // Sized before the threads start, so the timeouts are not moved in memory while the posters
    // use references to them.
    for (auto& v : owned) v.resize(per_thread);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; t++) {
        posters.emplace_back([t, &q, &owned] {
            // A fixed seed per thread makes the choices repeatable; just the interleaving of the
            // threads varies.
            std::mt19937 rng(t + 1);
            for (int i = 0; i < per_thread; i++) {
                int id = t * per_thread + i;
                timeout& to = owned[t][i];
                if (i % 2 == 0) {
                    // Both starts carry the same id, so a parked entry that survived the second
                    // start would show up as an extra run.
                    if (rng() % 2) to.start(q, rtimestamp::from_seconds(3600), callback(concurrent_job, id));
                    to.start(q, rtimestamp::from_ms((int)(rng() % 3)), callback(concurrent_job, id));
                } else {
                    to.start(q, rtimestamp::from_seconds(3600), callback(concurrent_job, id));
                    if (rng() % 2) {
                        to.cancel();
                    } else {
                        timeout local(to);   // a queued copy, destroyed at once
                        to.cancel();
                    }
                }
            }
        });
    }
    for (auto& p : posters) p.join();
    // The even half of 6 * 400 jobs, that is 1200.
    const int expected = threads * per_thread / 2;
    auto total = [] {
        int n = 0;
        for (auto& c : concurrent_runs) n += c.load();
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return total() >= expected; }, 10000));
    // Leaves time for a surplus run to happen before the worker stops. The total is only checked
    // for being large enough; the loop below finds duplicates.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.request_stop();
    worker.join();
    // id % per_thread gives back the index within a thread: id 805 is thread 2, index 5, which is
    // odd and so must not have run.
    for (int id = 0; id < threads * per_thread; id++)
        EXPECT_EQ(concurrent_runs[id].load(), (id % per_thread) % 2 == 0 ? 1 : 0) << "job " << id;
    EXPECT_EQ(q.size(), 0);
}

// A job's datagrams kept by the worker thread (udp_hold_sends) go out
// after the job, before the worker waits for the next one.
UDP held_receiver;
// Stays -1 until a job has got to its end, which tells a job that did not run from one that kept
// nothing.
std::atomic<int> held_at_job_end{-1};
void send_held_datagram() {
    udp_hold_sends(true);
    UDP sender;
    if (sender.open(0, c_127_0_0_1, false)) {
        sender.set_destination(ip_address(c_127_0_0_1, held_receiver.get_local_port()));
        sender.send_or_hold(str("after the job"));
    }
    // Read while the job is still running: a count of 1 shows that the datagram was kept and not
    // sent on the spot.
    held_at_job_end = udp_held_send_count();
}

// A worker of q that has run one send_held_datagram job; the job's datagram
// is read from held_receiver.
struct worker_after_sending_job {
    timeout_queue q;
    mutex worker_lock;
    // Set once run_timeout_queue has returned, so a test can watch for the end without blocking in
    // join.
    std::atomic<bool> ended{false};
    std::thread worker;
    timeout job;
    str data;
    bool received = false;
    worker_after_sending_job() {
        // On failure no thread is started and received stays false, which the tests check before
        // anything else.
        if (!held_receiver.open(0, c_127_0_0_1, false)) return;
        worker = std::thread([this] {
            run_timeout_queue(q, worker_lock);
            ended = true;
        });
        job.start(q, rtimestamp(), callback(send_held_datagram));
        pollfd p{held_receiver.get_socket(), POLLIN, 0};
        // Waits up to 5 seconds, so that the blocking of receive cannot hang the test when no
        // datagram comes.
        if (poll(&p, 1, 5000) != 1) return;
        ip_address from;
        held_receiver.receive(data, from);
        received = true;
    }
    ~worker_after_sending_job() {
        // Runs before the members are destroyed, also when an ASSERT leaves the test early. The
        // worker uses the queue, the lock and the ended flag, and destroying a std::thread that is
        // still joinable would end the program.
        q.request_stop();
        if (worker.joinable()) worker.join();
        // Closed after the join, since the job asks this socket for its port; the next test can
        // then open it again.
        held_receiver.close();
    }
};

TEST(TimerQueue, DatagramsAJobKeptGoOutAfterTheJob) {
    bypass_off guard;
    worker_after_sending_job w;
    ASSERT_TRUE(w.received);
    EXPECT_EQ(w.data, str("after the job"));
    EXPECT_EQ(held_at_job_end.load(), 1);
}

// After a job that sent, the worker waits for the next job without its
// lock: it does not take the lock back only to let go of it again (that
// cost the SIP worker a lock hand-over after every batch of answers).
TEST(TimerQueue, AWorkerIdleAfterSendingWaitsWithoutItsLock) {
    bypass_off guard;
    worker_after_sending_job w;
    ASSERT_TRUE(w.received);
    // The datagram is out: the worker has let go of the lock. Held here, the
    // lock must not keep the worker from ending.
    w.worker_lock.lock();
    w.q.request_stop();
    // If the worker had to take the lock on its way out, it would block on the one held here and
    // ended would stay false.
    EXPECT_TRUE(wait_until([&] { return w.ended.load(); }, 5000));
    // Released before w is destroyed, so that the join in its destructor can finish even if the
    // check above failed.
    w.worker_lock.unlock();
}

}  // namespace
