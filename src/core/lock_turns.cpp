#include "core/lock_turns.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the turn counter is a futex word");

namespace {

uint32_t* futex_word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

int64_t monotonic_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

void lock_turns::lock() {
    wanting_.fetch_add(1);
    m_.lock();
    wanting_.fetch_sub(1);
    // Counted while the lock is held: a giver reads the count under the
    // lock, so it changes only by a turn taken after the giver let go.
    taken_.fetch_add(1);
    if (givers_waiting_.load() > 0)
        syscall(SYS_futex, futex_word(taken_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool lock_turns::give_turn(int bound_us) {
    if (lock_bypass || wanting_.load() == 0) return false;
    const uint32_t seen = taken_.load();
    // Raised before the release, so the thread that takes the lock next
    // sees it and wakes this one.
    givers_waiting_.fetch_add(1);
    m_.unlock();
    const int64_t deadline = monotonic_us() + (bound_us > 0 ? bound_us : 0);
    bool turn_taken = false;
    for (;;) {
        if (taken_.load() != seen) {
            turn_taken = true;
            break;
        }
        int64_t left = deadline - monotonic_us();
        if (left <= 0) break;
        timespec wait{(time_t)(left / 1000000), (long)(left % 1000000) * 1000};
        // Returns at once when the count moved since it was read; a wake-up
        // or a signal only sends the loop round to look again.
        syscall(SYS_futex, futex_word(taken_), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
    }
    givers_waiting_.fetch_sub(1);
    m_.lock();
    given_.fetch_add(1, std::memory_order_relaxed);
    if (!turn_taken) timed_out_.fetch_add(1, std::memory_order_relaxed);
    return true;
}
