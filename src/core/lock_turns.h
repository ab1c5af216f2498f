// Turns at a busy lock for the threads that ask for one.
//
// A thread that holds a lock for a long run of work (the command drain of
// the server half holds srv_run_mutex for a burst of commands) gives it up
// between two pieces of work only while another thread wants it. Threads
// that must not wait behind such a run (the SIP network thread, the
// connection threads) take the lock through lock(), which announces them
// while they wait. give_turn then lets the lock go, waits until one of the
// announced threads has held it or a bound has passed, and takes it back:
// with nobody announced it does nothing at all, so a burst with nobody
// waiting runs without a pause.
//
// The wait is a futex wait on a counter of the turns taken, never a spin or
// a fixed sleep. The mutex keeps its own kind (a priority-inheriting lock
// still lends the holder its waiters' priority).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/mutex.h"

class lock_turns {
public:
    explicit lock_turns(mutex& m) : m_(m) {}
    lock_turns(const lock_turns&) = delete;
    lock_turns& operator=(const lock_turns&) = delete;

    // Takes the lock as a thread that wants its turn (any thread).
    void lock();
    // Called by the holder of the lock, held once: when a thread waits in
    // lock(), releases the lock, waits until one of them has had it or
    // bound_us microseconds have passed, and takes it again. True when it
    // released the lock; false (and nothing done) when nobody waited.
    bool give_turn(int bound_us);

    // Threads waiting in lock() now.
    int waiting() const { return wanting_.load(); }
    // Calls of give_turn that released the lock, and those of them that
    // ended at the bound without a turn taken (tests and benchmarks).
    unsigned turns_given() const { return given_.load(std::memory_order_relaxed); }
    unsigned turns_timed_out() const { return timed_out_.load(std::memory_order_relaxed); }

private:
    mutex& m_;
    std::atomic<int> wanting_{0};
    // Turns taken through lock(); the futex word a giver waits on.
    std::atomic<uint32_t> taken_{0};
    std::atomic<int> givers_waiting_{0};
    std::atomic<unsigned> given_{0};
    std::atomic<unsigned> timed_out_{0};
};
