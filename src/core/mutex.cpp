#include "core/mutex.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

bool lock_bypass = true;
bool lock_assert_fatal = false;
std::atomic<int> lock_assert_failures{0};

namespace {

// A small number per thread, never 0 (pthread_t has no portable "none").
std::atomic<unsigned> thread_numbers{0};
unsigned this_thread_number() {
    static thread_local unsigned n = 0;
    if (n == 0) n = ++thread_numbers;
    return n;
}

}  // namespace

mutex::mutex(inheritance inherit) : count(0), name(nullptr), owner(0) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (inherit == priority_inheritance) pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&handle, &attr);
    pthread_mutexattr_destroy(&attr);
}

mutex::~mutex() {
    if (count != 0) write_alert(*this, "Destroy Mutex");
    pthread_mutex_destroy(&handle);
}

void mutex::lock() {
    if (lock_bypass) return;
    pthread_mutex_lock(&handle);
    if (count != 0) write_alert(*this, "Allocate Mutex");
    count++;
    // Only the holder stores, so relaxed order is enough: a thread reading
    // its own number here stored it itself; any other value means another
    // thread or nobody.
    owner.store(this_thread_number(), std::memory_order_relaxed);
}

void mutex::unlock() {
    if (lock_bypass) return;
    count--;
    if (count != 0) write_alert(*this, "Release Mutex");
    else owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&handle);
}

bool mutex::held_by_this_thread() const {
    return owner.load(std::memory_order_relaxed) == this_thread_number();
}

void assert_locked(mutex& m, const char* label) {
    if (lock_bypass || m.held_by_this_thread()) return;
    lock_assert_failures++;
    char text[200];
    snprintf(text, sizeof text, "Mutex Not Held: %s", label ? label : "");
    write_alert(m, text);
    if (lock_assert_fatal) {
        fprintf(stderr, "ALERT: %s\n", text);
        abort();
    }
}
