/*
 * Runs callbacks at set times: a timeout puts an entry into a queue sorted by due time, and a
 * worker in run_timeout_queue sleeps until the first entry is due, removes it and executes a copy
 * of its callback. One global mutex guards the queues' entries and their links to the owning
 * timeouts; methods ending in _nolock expect the caller to hold it. While the worker sleeps, its
 * semaphore is posted when a new entry becomes the first or a stop is requested. Serial numbers
 * tell it whether the entry it timed is still the first.
 */
#include "core/timer.h"

#include <climits>
#include <ctime>
#include <cerrno>

#include "core/mutex.h"
#include "core/udp.h"

// Live objects: each constructor below adds one and the destructor takes one off, so a new
// constructor has to count as well.
std::atomic<int> callback_objects{0};
std::atomic<int> timeout_objects{0};

// ---------------------------------------------------------------------------
// callback

callback::callback() : kind(k_void), number(0) {
    // A default callback is k_void with a null function, which execute skips.
    function.f_void = nullptr;
    callback_objects++;
}

callback::callback(fn_void f) : kind(k_void), number(0) {
    function.f_void = f;
    callback_objects++;
}

callback::callback(fn_text f, const str& a) : kind(k_text), text1(a), number(0) {
    function.f_text = f;
    callback_objects++;
}

callback::callback(fn_number f, int n) : kind(k_number), number(n) {
    function.f_number = f;
    callback_objects++;
}

callback::callback(fn_text2 f, const str& a, const str& b) : kind(k_text2), text1(a), text2(b), number(0) {
    function.f_text2 = f;
    callback_objects++;
}

callback::callback(fn_text_number f, const str& a, int n) : kind(k_text_number), text1(a), number(n) {
    function.f_text_number = f;
    callback_objects++;
}

callback::callback(fn_text3 f, const str& a, const str& b, const str& c)
    : kind(k_text3), text1(a), text2(b), text3(c), number(0) {
    function.f_text3 = f;
    callback_objects++;
}

callback::callback(const callback& o)
    : kind(o.kind), function(o.function), text1(o.text1), text2(o.text2), text3(o.text3), number(o.number) {
    callback_objects++;
}

// The object count stays as it is, since assignment creates no object.
callback& callback::operator=(const callback& o) {
    if (this != &o) {
        kind = o.kind;
        function = o.function;
        text1 = o.text1;
        text2 = o.text2;
        text3 = o.text3;
        number = o.number;
    }
    return *this;
}

callback::~callback() { callback_objects--; }

// kind tells which member of function was set, and only that one may be read. A new signature
// needs its own kind, constructor and case here.
void callback::execute() const {
    switch (kind) {
    case k_void:
        if (function.f_void) function.f_void();
        break;
    case k_text:
        if (function.f_text) function.f_text(text1);
        break;
    case k_number:
        if (function.f_number) function.f_number(number);
        break;
    case k_text2:
        if (function.f_text2) function.f_text2(text1, text2);
        break;
    case k_text_number:
        if (function.f_text_number) function.f_text_number(text1, number);
        break;
    case k_text3:
        if (function.f_text3) function.f_text3(text1, text2, text3);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// semaphore

semaphore::semaphore() : count(0) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // wait_ms computes its deadline on this same clock. The two must match, and a change of the
    // wall clock then neither shortens nor stretches a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&lock, nullptr);
}

semaphore::~semaphore() {
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&lock);
}

void semaphore::post() {
    pthread_mutex_lock(&lock);
    count++;
    pthread_cond_signal(&condition);
    pthread_mutex_unlock(&lock);
}

int semaphore::wait() {
    int result = 2;
    pthread_mutex_lock(&lock);
    // A loop, not an if: a wake-up may be spurious, or another waiter may have taken the count
    // first.
    while (count <= 0) {
        if (pthread_cond_wait(&condition, &lock) != 0) result = 0;
    }
    count--;
    pthread_mutex_unlock(&lock);
    return result;
}

// Returns 2 when a count was taken, 1 when the time ran out and 0 when the wait failed.
int semaphore::wait_ms(unsigned ms) {
    pthread_mutex_lock(&lock);
    if (count > 0) {
        count--;
        pthread_mutex_unlock(&lock);
        return 2;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    // Carries into the seconds, as tv_nsec must stay below one second: 1300 ms from 5.8 s gives 6
    // s and 1100000000 ns, which becomes 7 s and 100000000 ns.
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        int r = pthread_cond_timedwait(&condition, &lock, &deadline);
        // Looked at before the result of the wait, so a post that arrives just as the time runs
        // out is still taken.
        if (count > 0) {
            count--;
            pthread_mutex_unlock(&lock);
            return 2;
        }
        if (r == ETIMEDOUT) {
            pthread_mutex_unlock(&lock);
            return 1;
        }
        if (r != 0) {
            pthread_mutex_unlock(&lock);
            return 0;
        }
        // Woken without a post (spurious, or another waiter took it): wait
        // on until the same deadline.
    }
}

// ---------------------------------------------------------------------------
// the timer mutex and the queues

// Never destroyed: timeouts held in static objects of other parts may be
// cancelled during exit, after this file's statics are gone.
mutex& get_timer_mutex() {
    static mutex* m = new mutex();
    return *m;
}

// Guarded by the timer mutex and shared by all queues. Starts at 1 because first() and the worker
// use 0 for "no entry".
static int timeout_serial = 1;

timeout_queue sip_thread_queue;
timeout_queue rtp_thread_queue;
timeout_queue http_thread_queue;

timeout_queue::entry_map::iterator timeout_queue::insert(rtimestamp due, timeout* t, int serial) {
    // std::multimap puts a new key after every equal key already present.
    auto it = entries.insert(std::make_pair(due.value, entry{t, serial}));
    // Only a new first entry shortens the worker's sleep. One with the same due time as the
    // present first goes behind it and needs no post.
    if (it == entries.begin()) trigger_wakeup_nolock();
    return it;
}

// Detaches the owners, so that a timeout cancelled later does not reach into entries that are
// gone.
timeout_queue::~timeout_queue() {
    mutex_holder h(get_timer_mutex());
    for (auto& e : entries) e.second.owner->queue.store(nullptr, std::memory_order_release);
    entries.clear();
}

// Only the pointer is kept: the semaphore must live until clear_wakeup.
void timeout_queue::set_wakeup(semaphore& s) {
    mutex_holder h(get_timer_mutex());
    wakeup = &s;
}

void timeout_queue::clear_wakeup() {
    mutex_holder h(get_timer_mutex());
    wakeup = nullptr;
}

void timeout_queue::trigger_wakeup() {
    mutex_holder h(get_timer_mutex());
    trigger_wakeup_nolock();
}

void timeout_queue::trigger_wakeup_nolock() {
    if (wakeup) wakeup->post();
}

int timeout_queue::first() {
    mutex_holder h(get_timer_mutex());
    if (entries.empty()) return 0;
    return entries.begin()->second.serial;
}

int timeout_queue::size() {
    mutex_holder h(get_timer_mutex());
    return (int)entries.size();
}

static int rounded_ms(int64_t ns) {
    int64_t ms = rtimestamp(ns).to_ms();
    if (ms > INT_MAX) return INT_MAX;
    if (ms < INT_MIN) return INT_MIN;
    return (int)ms;
}

// Milliseconds until the first entry is due, 0 when it is overdue, or -1 for an empty queue, which
// leaves now and serial untouched. Because of the rounding, an entry 0.4 ms ahead already gives 0
// and one 1.5 ms ahead gives 2.
int timeout_queue::time_to_next(rtimestamp& now, int& serial, bool clock) {
    mutex_holder h(get_timer_mutex());
    if (entries.empty()) return -1;
    // Both readers are the same monotonic clock; the flag is kept for the
    // callers that name one.
    (void)clock;
    now = rtimestamp::now();
    serial = entries.begin()->second.serial;
    int ms = rounded_ms(entries.begin()->first - now.value);
    return ms < 0 ? 0 : ms;
}

void timeout_queue::execute_first() {
    mutex& tm = get_timer_mutex();
    tm.lock();
    if (entries.empty()) {
        tm.unlock();
        return;
    }
    auto it = entries.begin();
    timeout* t = it->second.owner;
    // Copied while the mutex is held: once it is let go, the owner may be restarted with another
    // callback or destroyed.
    callback job(t->cb);
    // Detached before the job runs, so the job can start the same timeout again without its new
    // entry being lost.
    t->queue.store(nullptr, std::memory_order_release);
    entries.erase(it);
    // The job runs without the timer mutex, so other threads can start and cancel timeouts
    // meanwhile.
    tm.unlock();
    job.execute();
}

void timeout_queue::request_stop() {
    // Set before the post, so the worker finds the flag when it wakes. Entries still queued are
    // not run by the stopped loop.
    stopping.store(true);
    trigger_wakeup();
}

// ---------------------------------------------------------------------------
// timeout

timeout::timeout() : queue(nullptr), due(0) { timeout_objects++; }

// A copy of a running timeout gets its own entry in the same queue, with the same due time but a
// new serial, so both fire. A copy of an idle one is idle.
timeout::timeout(const timeout& o) : queue(nullptr), due(0) {
    timeout_objects++;
    mutex_holder h(get_timer_mutex());
    timeout_queue* q = o.queue.load(std::memory_order_relaxed);
    if (q) enqueue_nolock(*q, rtimestamp(o.due.load(std::memory_order_relaxed)), o.cb);
}

// Whatever this timeout was waiting for is dropped, even when the other one is idle.
timeout& timeout::operator=(const timeout& o) {
    if (this == &o) return *this;
    cancel();
    mutex_holder h(get_timer_mutex());
    timeout_queue* q = o.queue.load(std::memory_order_relaxed);
    if (q) enqueue_nolock(*q, rtimestamp(o.due.load(std::memory_order_relaxed)), o.cb);
    return *this;
}

timeout::~timeout() {
    cancel();
    timeout_objects--;
}

// Expects the timeout to be out of any queue: position is overwritten, and an older entry could no
// longer be found through it.
void timeout::enqueue_nolock(timeout_queue& q, rtimestamp when, const callback& c) {
    int serial = timeout_serial++;
    cb = c;
    due.store(when.value, std::memory_order_relaxed);
    position = q.insert(when, this, serial);
    // Stored last with release order, so a reader that loads queue with acquire order and finds it
    // set also sees the new due time.
    queue.store(&q, std::memory_order_release);
}

// A zero or negative delay means due now. Restarting a running timeout replaces its entry, and the
// new serial keeps the worker from taking it for the old one.
void timeout::start(timeout_queue& q, rtimestamp delay, const callback& c) {
    rtimestamp now = rtimestamp::now();
    if (delay.value > 0) now += delay;
    mutex_holder h(get_timer_mutex());
    clear_nolock();
    enqueue_nolock(q, now, c);
}

void timeout::start_at(timeout_queue& q, rtimestamp when, const callback& c) {
    mutex_holder h(get_timer_mutex());
    clear_nolock();
    enqueue_nolock(q, when, c);
}

// Removes a waiting entry only. A callback that execute_first has already copied out still runs.
void timeout::cancel() {
    mutex_holder h(get_timer_mutex());
    clear_nolock();
}

void timeout::clear_nolock() {
    timeout_queue* q = queue.load(std::memory_order_relaxed);
    if (!q) return;
    // position is valid only while queue is set; inserting or erasing other entries of a multimap
    // does not disturb it.
    q->entries.erase(position);
    queue.store(nullptr, std::memory_order_release);
}

// Negative when the entry is overdue but not yet taken out; 0 also stands for an idle timeout.
int timeout::remaining_ms(rtimestamp now) const {
    if (!is_running()) return 0;
    return rounded_ms(due.load(std::memory_order_relaxed) - now.value);
}

int timeout::remaining_ms() const { return remaining_ms(rtimestamp::now()); }

int timeout::remaining_seconds(rtimestamp now) const {
    if (!is_running()) return 0;
    int64_t ms = remaining_ms(now);
    // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
    return (int)((ms + 500) / 1000);
}

int timeout::remaining_seconds() const { return remaining_seconds(rtimestamp::now()); }

rtimestamp timeout::due_time() const {
    mutex_holder h(get_timer_mutex());
    if (!is_running()) return rtimestamp();
    return rtimestamp(due.load(std::memory_order_relaxed));
}

// Copied under the mutex because enqueue_nolock may be replacing cb from another thread.
callback timeout::pending_callback() const {
    mutex_holder h(get_timer_mutex());
    if (!is_running()) return callback();
    return cb;
}

// Least significant byte first, the layout of timestamp::to_hex: a due value of 0x1234 gives
// "3412000000000000". Empty when idle.
str timeout::due_hex() const {
    if (!is_running()) return str();
    static const char digits[] = "0123456789abcdef";
    uint64_t v = (uint64_t)due.load(std::memory_order_relaxed);
    char out[16];
    for (int i = 0; i < 8; i++) {
        unsigned b = (unsigned)((v >> (8 * i)) & 0xff);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return str(out, 16);
}

// ---------------------------------------------------------------------------
// the worker loop

void run_timeout_queue(timeout_queue& q, mutex& worker_lock) {
    // Outlives each use as wake-up, since clear_wakeup is called on every path after set_wakeup. A
    // post left over from an earlier pass only ends the next wait early, and the loop looks again.
    semaphore wake;
    // The queue's own reads take the timer mutex; the worker's lock is for
    // the jobs, taken before one runs and let go only to wait or to send.
    worker_lock.lock();
    bool locked = true;
    while (!q.stop_requested()) {
        rtimestamp now;
        int serial = 0;
        // 1 means the time is up, as from wait_ms, so an entry already due runs without any wait.
        int wait_result = 1;
        int ms = q.time_to_next(now, serial, true);
        if (ms != 0) {
            q.set_wakeup(wake);
            // Checked after the wake-up is set: a stop requested from here on
            // posts the semaphore, so the wait below cannot miss it.
            if (q.stop_requested()) {
                q.clear_wakeup();
                break;
            }
            // An entry added between the first look and set_wakeup posted
            // nothing: look again now that every later addition wakes us.
            ms = q.time_to_next(now, serial, true);
            if (ms != 0) {
                if (locked) worker_lock.unlock();
                locked = false;
                // For an empty queue -1 becomes 4294967295 ms, about 49 days, in practice a sleep
                // until something is posted.
                wait_result = wake.wait_ms((unsigned)ms);
            }
            q.clear_wakeup();
        }
        if (wait_result == 1 && serial != 0) {
            if (!locked) worker_lock.lock();
            locked = true;
            // The entry may have been cancelled or overtaken by an earlier one while the worker
            // slept or waited for its lock. Then nothing runs and the next pass times the new
            // first entry.
            if (q.first() == serial) q.execute_first();
        }
        // Datagrams the job kept (udp_hold_sends) go out with the lock let
        // go: the threads waiting for it go on meanwhile, instead of behind
        // the kernel's work of every send. The lock is taken again only for
        // the next job, not to go to sleep.
        if (udp_held_send_count() > 0) {
            if (locked) worker_lock.unlock();
            locked = false;
            udp_flush_held_sends();
        }
    }
    if (locked) worker_lock.unlock();
    udp_flush_held_sends();
}
