// Recursive lock with an entry count that reports misuse (nested entry,
// nested exit, destruction while held) as ALERT lines in the log file.
// While lock_bypass is set (single-threaded start-up) lock and unlock do
// nothing at all.
//
// A mutex knows the thread that holds it, so assert_locked can check that a
// function which needs the lock runs under it.
#pragma once

#include <pthread.h>

#include <atomic>

extern bool lock_bypass;

// When set, a failed assert_locked also stops the process (after its ALERT
// line and a copy on standard error). Off in the server; the unit-test
// programs turn it on so a missing lock fails the test that reaches it.
extern bool lock_assert_fatal;
// Failed assert_locked checks so far (tests read it).
extern std::atomic<int> lock_assert_failures;

class mutex {
public:
    // A lock that a real-time thread shares with ordinary ones asks for
    // priority inheritance: while such a thread waits, the holder runs at
    // its priority, so a holder preempted by unrelated busy processes does
    // not keep the real-time thread waiting for a whole time slice.
    enum inheritance { no_priority_inheritance, priority_inheritance };
    explicit mutex(inheritance inherit = no_priority_inheritance);
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock();
    void unlock();
    int entry_count() const { return count; }
    const char* get_name() const { return name; }
    void set_name(const char* n) { name = n; }
    // True when the calling thread holds the lock (any thread may ask).
    bool held_by_this_thread() const;

private:
    int count;
    pthread_mutex_t handle;
    const char* name;
    // Identity of the holding thread (see mutex.cpp); 0 when free. Set and
    // cleared only by the holder, read by any thread.
    std::atomic<unsigned> owner;
};

// Called first by a function that must run with m held; label names the
// function or the resource it touches. When the calling thread does not hold
// m it writes the ALERT line "Mutex Not Held: " label (and stops the process
// when lock_assert_fatal is set). Silent while lock_bypass is set, since no
// lock is taken then.
void assert_locked(mutex& m, const char* label);

// Scoped holder.
class mutex_holder {
public:
    explicit mutex_holder(mutex& m) : m_(m) { m_.lock(); }
    ~mutex_holder() { m_.unlock(); }
    mutex_holder(const mutex_holder&) = delete;
    mutex_holder& operator=(const mutex_holder&) = delete;

private:
    mutex& m_;
};
