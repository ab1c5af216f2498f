// The registrar's expiry heap and the one timeout that serves it.
#include "sipserver/registration_expiry.h"

#include <climits>
#include <utility>
#include <vector>

#include "core/timer.h"
#include "sipserver/registrar.h"

struct registration_expiry_heap {
    struct entry {
        int64_t due;
        uint64_t order;              // start order: equal due times run first in, first out
        registration_expiry* owner;
    };
    std::vector<entry> heap;
    uint64_t started = 0;

    static bool before(const entry& a, const entry& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    }
    void place(size_t i) { heap[i].owner->slot = uint32_t(i + 1); }
    void up(size_t i) {
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            if (!before(heap[i], heap[parent])) break;
            std::swap(heap[i], heap[parent]);
            place(i);
            i = parent;
        }
        place(i);
    }
    void down(size_t i) {
        for (;;) {
            size_t first = i, l = 2 * i + 1, r = l + 1;
            if (l < heap.size() && before(heap[l], heap[first])) first = l;
            if (r < heap.size() && before(heap[r], heap[first])) first = r;
            if (first == i) break;
            std::swap(heap[i], heap[first]);
            place(i);
            i = first;
        }
        place(i);
    }
    void remove(size_t i) {
        heap[i].owner->slot = 0;
        if (i + 1 != heap.size()) {
            heap[i] = heap.back();
            heap.pop_back();
            place(i);
            if (i > 0 && before(heap[i], heap[(i - 1) / 2])) up(i);
            else down(i);
        } else {
            heap.pop_back();
        }
        // Give back what a wave of removals left unused.
        if (heap.capacity() > 64 && heap.size() < heap.capacity() / 4) heap.shrink_to_fit();
    }
};

namespace {

// Never destroyed: records in static maps cancel their timers at exit.
registration_expiry_heap& expiries = *new registration_expiry_heap;
// Due at the first entry's time (or earlier: a removed first entry leaves
// it as it was, and an early wake-up only finds nothing due).
timeout wakeup;
int64_t wakeup_due = 0;

void arm(int64_t due);

// Entries run per wake-up: a wave of expiries does not hold srv_run_mutex
// for all of them at once.
const int expiries_per_wakeup = 256;
// Wake-ups come at least this far apart (ms), so that records due one by
// one share them: after a flood the thousands of records of its strangers
// end over a few seconds, each at its own time, and a wake-up for each
// (clock reads, the queue's mutex and a futex wait) cost the worker more
// than removing them, 20 to 30% of a core. A record goes this much late at
// most, on a timer counted in seconds. A wake-up that ran its limit comes
// again after expiry_busy_spacing_ms, with the lock let go meanwhile.
const int expiry_spacing_ms = 50;
const int expiry_busy_spacing_ms = 2;
// No wake-up before this time (monotonic ns).
int64_t next_wakeup_earliest = 0;

void wakeup_due_now() {
    wakeup_due = 0;
    rtimestamp now = rtimestamp::now();
    int ran = run_due_registration_expiries(now, expiries_per_wakeup, registration_timer_due);
    next_wakeup_earliest =
        (now + rtimestamp::from_ms(ran >= expiries_per_wakeup ? expiry_busy_spacing_ms : expiry_spacing_ms)).value;
    if (!expiries.heap.empty()) arm(expiries.heap.front().due);
}

void arm(int64_t due) {
    if (due < next_wakeup_earliest) due = next_wakeup_earliest;
    if (wakeup_due != 0 && wakeup_due <= due && wakeup.is_running()) return;
    wakeup_due = due;
    wakeup.start_at(sip_thread_queue, rtimestamp(due), callback(wakeup_due_now));
}

}  // namespace

void registration_expiry::start(rtimestamp delay, const str& call_id) {
    rtimestamp due = rtimestamp::now();
    if (delay.value > 0) due += delay;
    this->call_id = call_id;
    registration_expiry_heap::entry e{due.value, ++expiries.started, this};
    if (slot != 0) {
        size_t i = slot - 1;
        expiries.heap[i] = e;
        expiries.up(i);
        expiries.down(slot - 1);
    } else {
        expiries.heap.push_back(e);
        expiries.up(expiries.heap.size() - 1);
    }
    if (slot == 1) arm(due.value);
}

void registration_expiry::cancel() {
    if (slot != 0) expiries.remove(slot - 1);
    call_id = str();
}

int registration_expiry::remaining_ms() const {
    if (slot == 0) return 0;
    int64_t ms = rtimestamp(expiries.heap[slot - 1].due - rtimestamp::now().value).to_ms();
    return ms > INT_MAX ? INT_MAX : ms < INT_MIN ? INT_MIN : int(ms);
}

int registration_expiry::remaining_seconds() const {
    if (slot == 0) return 0;
    return (remaining_ms() + 500) / 1000;
}

int run_due_registration_expiries(rtimestamp now, int limit, void (*due)(const str& call_id)) {
    int ran = 0;
    while (ran < limit && !expiries.heap.empty() && expiries.heap.front().due <= now.value) {
        registration_expiry* owner = expiries.heap.front().owner;
        str call_id = std::move(owner->call_id);
        expiries.remove(0);
        due(call_id);
        ran++;
    }
    return ran;
}

int registration_expiries_size() { return (int)expiries.heap.size(); }
