// Deferred calls, counting semaphores and the per-thread timer queues.
//
// Work is handed to another thread (or delayed) by packing it into a
// callback, giving the callback to a timeout and starting the timeout on the
// timeout_queue of the thread that is to run it. Each worker sleeps on a
// semaphore until its first entry is due or an earlier entry arrives.
//
// Locking: one process-wide timer mutex guards every queue, every timeout's
// queue pointer and position, and the serial counter. Callbacks never run
// under it: execute_first takes the entry off the queue, releases the timer
// mutex and only then calls the function, so a callback may restart, cancel
// or destroy its own timeout. A job runs with the lock its worker holds
// (main_mutex for http_thread_queue, srv_run_mutex for sip_thread_queue).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>

#include "core/str.h"
#include "core/time.h"

class mutex;

// A deferred call of one of six forms. Text arguments reach the function as
// read-only references to the callback's own copies.
class callback {
public:
    typedef void (*fn_void)();
    typedef void (*fn_text)(const str&);
    typedef void (*fn_number)(int);
    typedef void (*fn_text2)(const str&, const str&);
    typedef void (*fn_text_number)(const str&, int);
    typedef void (*fn_text3)(const str&, const str&, const str&);

    enum {
        k_void = 1,
        k_text = 2,
        k_number = 3,
        k_text2 = 4,
        k_text_number = 5,
        k_text3 = 6,
    };

    callback();                                    // kind 1, no function: never runs
    explicit callback(fn_void f);
    callback(fn_text f, const str& a);
    callback(fn_number f, int n);
    callback(fn_text2 f, const str& a, const str& b);
    callback(fn_text_number f, const str& a, int n);
    callback(fn_text3 f, const str& a, const str& b, const str& c);
    callback(const callback& o);
    callback& operator=(const callback& o);
    ~callback();

    // Calls the function in the form of its kind; a kind outside 1 to 6, or
    // a missing function, does nothing.
    void execute() const;

    int kind;
    union {
        fn_void f_void;
        fn_text f_text;
        fn_number f_number;
        fn_text2 f_text2;
        fn_text_number f_text_number;
        fn_text3 f_text3;
    } function;
    str text1, text2, text3;
    int number;
};

// Live callback and timeout objects; statistics for the status dump.
extern std::atomic<int> callback_objects;
extern std::atomic<int> timeout_objects;

// A counting wake-up: post adds one, the waits take one. Waits with a limit
// use the monotonic clock, so a change of the wall clock never shortens or
// stretches them.
class semaphore {
public:
    semaphore();
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void post();
    // Takes one post; 2, or 0 when a condition wait failed (it still takes a post).
    int wait();
    // 2 when a post was taken, 1 when the time ran out, 0 on another failure.
    // A wake-up without a post keeps the original deadline.
    int wait_ms(unsigned ms);

private:
    pthread_cond_t condition;
    pthread_mutex_t lock;
    int count;
};

class timeout;

// An ordered per-thread timer queue. Equal due times keep their insertion
// order. All methods but insert and trigger_wakeup_nolock take the timer
// mutex themselves.
class timeout_queue {
public:
    struct entry {
        timeout* owner;
        int serial;
    };
    typedef std::multimap<int64_t, entry> entry_map;

    timeout_queue() : wakeup(nullptr), stopping(false) {}
    // Leaves every waiting timeout idle, so timeouts that outlive the queue
    // (static objects destroyed later at exit) do not touch it.
    ~timeout_queue();
    timeout_queue(const timeout_queue&) = delete;
    timeout_queue& operator=(const timeout_queue&) = delete;

    // Caller holds the timer mutex. Goes after every entry with the same due
    // time; a new first entry posts the wake-up.
    entry_map::iterator insert(rtimestamp due, timeout* t, int serial);

    void set_wakeup(semaphore& s);
    void clear_wakeup();
    void trigger_wakeup();
    void trigger_wakeup_nolock();   // caller holds the timer mutex

    // Serial of the first entry; 0 when empty.
    int first();
    // -1 for an empty queue (out values untouched); otherwise the current
    // time and the first entry's serial are handed back and the result is
    // the milliseconds until the first entry is due, rounded, 0 when overdue.
    // The clock flag selects between two readers of the same monotonic clock.
    int time_to_next(rtimestamp& now, int& serial, bool clock);
    // Takes the first entry off, makes its timeout idle and runs a copy of
    // its callback without the timer mutex. Nothing on an empty queue.
    void execute_first();

    int size();   // number of waiting entries

    // The worker loop (run_timeout_queue) returns once this is requested.
    void request_stop();
    bool stop_requested() const { return stopping.load(); }
    void clear_stop() { stopping.store(false); }

private:
    friend class timeout;
    entry_map entries;
    semaphore* wakeup;
    std::atomic<bool> stopping;
};

// The three queues of the process.
extern timeout_queue sip_thread_queue;   // run under srv_run_mutex
extern timeout_queue rtp_thread_queue;   // checked by the media thread's loop
extern timeout_queue http_thread_queue;  // run under main_mutex

// The process-wide lock of all queues and timeouts.
mutex& get_timer_mutex();

// A callback with a due time on a queue.
class timeout {
public:
    timeout();
    timeout(const timeout& o);              // a queued source queues the copy too
    timeout& operator=(const timeout& o);
    ~timeout();

    // Queues (or moves) the timeout, due now plus the delay; a delay of 0
    // or less makes it due now, behind the entries already due.
    void start(timeout_queue& q, rtimestamp delay, const callback& cb);
    void start_at(timeout_queue& q, rtimestamp due, const callback& cb);
    void cancel();
    void clear_nolock();                    // caller holds the timer mutex

    // Read without the timer mutex: the caller holds the lock of the thread
    // that owns the timeout.
    bool is_running() const { return queue.load(std::memory_order_acquire) != nullptr; }
    int remaining_ms() const;
    int remaining_ms(rtimestamp now) const;
    int remaining_seconds() const;
    int remaining_seconds(rtimestamp now) const;
    str due_hex() const;
    // While queued: the due time and a copy of the callback (a timer handed
    // over to another owner is started again with its own arguments);
    // otherwise 0 and an empty callback.
    rtimestamp due_time() const;
    callback pending_callback() const;

private:
    friend class timeout_queue;
    void enqueue_nolock(timeout_queue& q, rtimestamp due, const callback& cb);

    callback cb;
    std::atomic<timeout_queue*> queue;
    std::atomic<int64_t> due;                // valid while queued
    timeout_queue::entry_map::iterator position;
};

// The worker loop of a timer queue: waits until the first entry is due (or
// a new first entry arrives) with the worker's lock released, and runs due
// entries with it held. Returns only after timeout_queue::request_stop.
void run_timeout_queue(timeout_queue& q, mutex& worker_lock);
