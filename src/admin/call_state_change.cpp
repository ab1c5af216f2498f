/*
 * Holds a version text that tells clients whether call states changed, and lets a request block
 * until it does. A waiter puts a semaphore on a shared list; a post signals the active entries and
 * replaces the version under the same mutex. The waiter then sleeps a random delay and reads the
 * version afresh, so several posts in that time reach it as one result.
 */
#include "admin/call_state_change.h"

#include <list>

#include "admin/state_changes.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/timer.h"
#include "core/main_mutex.h"

str call_state_version("0");

namespace {

mutex call_state_mutex;
int call_state_counter = 1;

// One waiting request; its semaphore lives on the waiting thread and is
// destroyed only after the waiter left the list under call_state_mutex.
struct call_state_waiter {
    semaphore* wake;
    bool active;
};
std::list<call_state_waiter> call_state_waiters;

}  // namespace

void post_call_state_change() {
    mutex_holder h(call_state_mutex);
    // A signalled waiter cannot read the old version, because it needs this mutex, held until the
    // new text is stored.
    for (call_state_waiter& w : call_state_waiters)
        if (w.active) w.wake->post();
    call_state_version = str::format("%d", call_state_counter++);
}

str current_call_state_version() {
    mutex_holder h(call_state_mutex);
    return call_state_version;
}

str wait_for_call_state_change(int timeout_ms, int domain, const str& version) {
    (void)domain;
    bool held = main_mutex.held_by_this_thread();
    if (held) main_mutex.unlock();
    str result;
    {
        mutex_holder h(call_state_mutex);
        int delay = random_number() % 500 + 1000;
        if (call_state_version == version) {
            semaphore wake;
            call_state_waiters.push_front(call_state_waiter{&wake, true});
            auto me = call_state_waiters.begin();
            call_state_mutex.unlock();
            // A negative timeout becomes 0, as the cast to unsigned would turn it into a very long
            // wait.
            wake.wait_ms((unsigned)(timeout_ms < 0 ? 0 : timeout_ms));
            state_change_sleep_ms(delay);
            call_state_mutex.lock();
            result = call_state_version;
            call_state_waiters.erase(me);
        } else {
            call_state_mutex.unlock();
            state_change_sleep_ms(delay);
            call_state_mutex.lock();
            result = call_state_version;
        }
    }
    // Taken only after the block above released call_state_mutex, which keeps the order main_mutex
    // first.
    if (held) main_mutex.lock();
    return result;
}
