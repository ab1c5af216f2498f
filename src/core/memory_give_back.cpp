/*
 * Runs one detached background thread that trims the heap and frees the string pool's surplus,
 * driven by two flags under one lock. A trim ask is kept in pacing and a release ask in
 * release_asked; an ask that is already pending is not signalled again. The thread drops the lock
 * for the slow work, so askers wait only for flag updates.
 */
#include "core/memory_give_back.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/time.h"

namespace {

std::atomic<bool> started{false};
std::atomic<bool> trimming{false};

// The state lives as long as the process: the thread is detached and may be
// waiting when static objects are destroyed at exit.
struct giver {
    std::mutex lock;
    std::condition_variable wake;
    give_back_pacing pacing{(int64_t)memory_give_back_spacing_ms * 1000000};
    std::atomic<int> runs{0};

    bool release_asked = false;

    void run() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            // The predicate is checked before sleeping, so an ask made while the lock was dropped
            // is not lost.
            wake.wait(held, [this] { return release_asked || pacing.asked(); });
            if (release_asked) {
                release_asked = false;
                held.unlock();
                free_released_str_blocks();
                held.lock();
                continue;
            }
            int64_t now = get_monotonic_time();
            int64_t at = pacing.due(now);
            // With the last start at 5.0 s and an ask at 5.3 s, due gives 6.0 s and the wait lasts
            // up to 0.7 s. Any wake-up goes back through the checks above.
            if (at > now) {
                // The spacing: later asks wait for the same give-back; a
                // release asked meanwhile is served at once.
                wake.wait_for(held, std::chrono::nanoseconds(at - now));
                continue;
            }
            // Must come before the unlock: clearing the ask after the trim would erase one made
            // meanwhile.
            pacing.start(now);
            held.unlock();
            // Freed first so that the trim can return these blocks' pages too.
            free_released_str_blocks();
            trimming.store(true, std::memory_order_release);
            malloc_trim(0);
            trimming.store(false, std::memory_order_release);
            // What the pool handed over while the trim ran.
            free_released_str_blocks();
            runs.fetch_add(1, std::memory_order_relaxed);
            held.lock();
        }
    }
};

giver* the_giver() {
    static giver* g = [] {
        auto* made = new giver;
        std::thread([made] { made->run(); }).detach();
        started.store(true, std::memory_order_release);
        return made;
    }();
    return g;
}

}  // namespace

void ask_memory_give_back() {
    giver* g = the_giver();
    {
        std::lock_guard<std::mutex> held(g->lock);
        if (g->pacing.asked()) return;
        g->pacing.ask();
    }
    g->wake.notify_one();
}

int memory_give_backs_run() { return the_giver()->runs.load(std::memory_order_relaxed); }

void start_memory_give_back() { the_giver(); }

bool memory_give_back_running() { return started.load(std::memory_order_acquire); }

bool memory_give_back_trimming() { return trimming.load(std::memory_order_acquire); }

void ask_memory_release() {
    if (!memory_give_back_running()) return;
    giver* g = the_giver();
    {
        std::lock_guard<std::mutex> held(g->lock);
        if (g->release_asked) return;
        g->release_asked = true;
    }
    g->wake.notify_one();
}
