// Freed memory handed back to the system (malloc_trim) on a thread of its
// own, at most once a second.
//
// malloc_trim walks every free chunk of every arena and asks the kernel to
// drop the pages of each, with a TLB flush across the process's CPUs per
// call: after a flood of 24,000 requests a second it took 100-300 ms a
// call. Made where a flood's records were freed, it ran under
// srv_run_mutex, and the SIP thread and the real-time media thread waited
// that long for the lock, several times in a row as the records ended by
// quarters. Asking takes a short lock of its own and at most one wake-up.
#pragma once

#include <cstdint>

// The rule of the give-back thread, apart from the thread so that it can be
// checked with made-up times: asks coalesce into one give-back, give-backs
// come at least `spacing_ns` apart, and an ask made while a give-back runs
// (memory freed after its walk) gets one more.
class give_back_pacing {
public:
    explicit give_back_pacing(int64_t spacing_ns) : spacing(spacing_ns) {}
    void ask() { wanted = true; }
    bool asked() const { return wanted; }
    // When the next give-back may run (a monotonic time in ns), given the
    // time now; meaningful only while asked().
    int64_t due(int64_t now) const {
        if (!ran_once) return now;
        int64_t earliest = last + spacing;
        return earliest > now ? earliest : now;
    }
    // The give-back starting at `now`: the asks so far are served by it.
    void start(int64_t now) {
        wanted = false;
        ran_once = true;
        last = now;
    }

private:
    int64_t spacing;
    int64_t last = 0;
    bool ran_once = false;
    bool wanted = false;
};

// The spacing of the give-back thread.
const int memory_give_back_spacing_ms = 1000;

// Asks the give-back thread for a malloc_trim (started on the first ask).
// Never blocks on a give-back in progress; any thread, any lock held.
void ask_memory_give_back();
// Starts the give-back thread (the frame, with the worker threads).
void start_memory_give_back();
// Whether it runs: until then the string pool frees its surplus itself, so
// that the pool never starts a thread from inside an allocation.
bool memory_give_back_running();
// Whether a trim is in progress: the string pool then hands its surplus to
// the give-back thread instead of freeing it (free() would wait for the
// arena the trim holds).
bool memory_give_back_trimming();
// Asks the give-back thread, when it runs, to free the string pool's
// surplus blocks now (free_released_str_blocks), without a trim.
void ask_memory_release();
// Frees the blocks the string pool handed over (str.cpp); the give-back
// thread calls it, and before each trim.
void free_released_str_blocks();
// The give-backs the thread has run so far.
int memory_give_backs_run();
