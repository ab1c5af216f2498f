#include "link/link_frame.h"

#include <atomic>

#include "core/log.h"
#include "core/soap_envelope.h"
#include "core/udp.h"
#include "link/link_dispatch.h"
#include "core/server_lock.h"

std::deque<str> srv_queue;
std::deque<str> srv_policy_queue;
mutex srv_queue_mutex;
timeout srv_soap_timeout;

std::deque<str> ctrl_queue;
mutex ctrl_queue_mutex;
timeout ctrl_soap_timeout;

namespace {

// When each envelope of a queue was queued, in the queue's order, and the
// queueing time of the envelope its drain took last, while the drain
// handles it (0: none in hand). Guarded by the queue's mutex. A queue that
// runs empty says nothing about how long its messages waited: a batch
// handed over after a long pass, or taken to its last message, empties it
// at once, however old its messages are.
struct queue_ages {
    std::deque<rtimestamp> stamps;
    rtimestamp in_hand;

    // The stamps follow the queue one for one. Only tests write a queue
    // directly; an empty queue, or more stamps than envelopes, puts them
    // back in step (the oldest go).
    void align_nolock(const std::deque<str>& queue) {
        if (queue.empty()) stamps.clear();
        while (stamps.size() > queue.size()) stamps.pop_front();
    }
    // The drain takes the front envelope: its stamp becomes the one in
    // hand (an envelope a test queued directly counts from now).
    void take_nolock(const std::deque<str>& queue) {
        align_nolock(queue);
        if (queue.empty()) {
            in_hand = rtimestamp();
        } else if (stamps.size() == queue.size()) {
            in_hand = stamps.front();
            stamps.pop_front();
        } else {
            in_hand = rtimestamp::now();
        }
    }
    // The one in hand was queued before everything still in the queue.
    rtimestamp oldest_nolock(const std::deque<str>& queue) {
        align_nolock(queue);
        if (in_hand != rtimestamp()) return in_hand;
        return stamps.empty() ? rtimestamp() : stamps.front();
    }
};
queue_ages srv_ages;
queue_ages ctrl_ages;

const str body_start("<env:Body>");
const str body_end("</env:Body>");
const str body_empty("<env:Body/>");

// Commands run in one hold of srv_run_mutex at most.
const int commands_per_hold = 16;

// A thread's open batch of one direction, with when each envelope was
// queued. Emptied at every hand-over, so that no str outlives the thread's
// end inside it.
struct soap_batch {
    std::vector<str> envelopes;
    std::vector<rtimestamp> stamps;
    int depth = 0;
};
thread_local soap_batch srv_batch;
thread_local soap_batch ctrl_batch;

std::atomic<unsigned> srv_wakeups{0};
std::atomic<unsigned> ctrl_wakeups{0};

}  // namespace

// Makes the drain due now. Restarting a queued timeout moves it, so one
// drain job is pending at most, and it takes everything appended until it
// runs.
static void schedule_drain(timeout& drain, timeout_queue& queue, void (*job)()) {
    drain.start(queue, rtimestamp(0), callback(job));
}

// A drain is scheduled only by the hand-over that finds its queue empty: a
// drain scheduled or running takes every message appended before it sees
// the queue empty (it looks under the queue's mutex), so later messages
// need neither the timer mutex nor a wake-up of the other half's worker.
static void wake_srv_drain() {
    srv_wakeups.fetch_add(1, std::memory_order_relaxed);
    schedule_drain(srv_soap_timeout, sip_thread_queue, pbxsrv_soap);
}

static void hand_over_srv(str* envelopes, const rtimestamp* stamps, size_t count) {
    if (count == 0) return;
    bool first;
    {
        mutex_holder h(srv_queue_mutex);
        first = srv_queue.empty() && srv_policy_queue.empty();
        srv_ages.align_nolock(srv_queue);
        for (size_t i = 0; i < count; i++) {
            srv_queue.push_back(std::move(envelopes[i]));
            srv_ages.stamps.push_back(stamps[i]);
        }
    }
    if (first) wake_srv_drain();
}

// Whether the drain of ctrl_queue is scheduled late (a lazy hand-over found
// the queue empty); guarded by ctrl_queue_mutex.
static bool ctrl_drain_late = false;

static void hand_over_ctrl_as(str* envelopes, const rtimestamp* stamps, size_t count, bool lazy) {
    if (count == 0) return;
    bool schedule;
    {
        mutex_holder h(ctrl_queue_mutex);
        const bool first = ctrl_queue.empty();
        // An event in a hurry behind a lazy one brings the drain forward.
        schedule = first || (!lazy && ctrl_drain_late);
        if (schedule) ctrl_drain_late = lazy;
        ctrl_ages.align_nolock(ctrl_queue);
        for (size_t i = 0; i < count; i++) {
            ctrl_queue.push_back(std::move(envelopes[i]));
            ctrl_ages.stamps.push_back(stamps[i]);
        }
    }
    if (schedule) {
        ctrl_wakeups.fetch_add(1, std::memory_order_relaxed);
        if (lazy)
            ctrl_soap_timeout.start(http_thread_queue, rtimestamp::from_ms(lazy_event_delay_ms), callback(tolvard_soap));
        else
            schedule_drain(ctrl_soap_timeout, http_thread_queue, tolvard_soap);
    }
}

static void hand_over_ctrl(str* envelopes, const rtimestamp* stamps, size_t count) {
    hand_over_ctrl_as(envelopes, stamps, count, false);
}

using hand_over_fn = void (*)(str*, const rtimestamp*, size_t);

// Hands over what the thread's batch of one direction holds, and empties it.
static void hand_over_batch(soap_batch& batch, hand_over_fn hand_over) {
    hand_over(batch.envelopes.data(), batch.stamps.data(), batch.envelopes.size());
    batch.envelopes.clear();
    batch.stamps.clear();
}

// One envelope of a direction: into the thread's open batch (handed over
// whenever it has grown by envelopes_per_hand_over), else handed over now.
static void queue_soap(soap_batch& batch, hand_over_fn hand_over, const str& envelope) {
    rtimestamp now = rtimestamp::now();
    if (batch.depth > 0) {
        batch.envelopes.push_back(envelope);
        batch.stamps.push_back(now);
        if (batch.envelopes.size() >= (size_t)envelopes_per_hand_over) hand_over_batch(batch, hand_over);
        return;
    }
    str copy = envelope;
    hand_over(&copy, &now, 1);
}

static void end_batch(soap_batch& batch, hand_over_fn hand_over) {
    if (batch.depth <= 0 || --batch.depth > 0) return;
    hand_over_batch(batch, hand_over);
}

void queue_srv_soap(const str& envelope) { queue_soap(srv_batch, hand_over_srv, envelope); }
void queue_ctrl_soap(const str& envelope) { queue_soap(ctrl_batch, hand_over_ctrl, envelope); }

void send_ctrl_soap_lazy(const str& body) {
    // Inside a batch it goes with the batch, as any other event.
    if (ctrl_batch.depth > 0) {
        send_ctrl_soap(body);
        return;
    }
    str envelope = make_ctrl_envelope(body);
    rtimestamp now = rtimestamp::now();
    hand_over_ctrl_as(&envelope, &now, 1, true);
}

void begin_srv_batch() { srv_batch.depth++; }
void begin_ctrl_batch() { ctrl_batch.depth++; }

void end_srv_batch() { end_batch(srv_batch, hand_over_srv); }
void end_ctrl_batch() { end_batch(ctrl_batch, hand_over_ctrl); }

int held_srv_batch() { return (int)srv_batch.envelopes.size(); }
int held_ctrl_batch() { return (int)ctrl_batch.envelopes.size(); }
unsigned srv_drain_wakeups() { return srv_wakeups.load(std::memory_order_relaxed); }
unsigned ctrl_drain_wakeups() { return ctrl_wakeups.load(std::memory_order_relaxed); }

void send_srv_soap(const str& body) { queue_srv_soap(soap_envelope(body)); }

namespace {
// Policies dropped at the bound since the lane last ran empty; -1 while it
// has not overflowed (logged once per overflow).
int policies_dropped = -1;
}  // namespace

void send_srv_policy_soap(const str& body) {
    str envelope = soap_envelope(body);
    bool first;
    int dropped = 0;
    {
        mutex_holder h(srv_queue_mutex);
        first = srv_queue.empty() && srv_policy_queue.empty();
        srv_policy_queue.push_back(std::move(envelope));
        if (srv_policy_queue.size() > srv_policy_queue_bound) {
            srv_policy_queue.pop_front();
            if (policies_dropped < 0) {
                policies_dropped = 0;
                dropped = 1;
            }
            policies_dropped++;
        }
    }
    if (dropped && log_enabled(LOG_SIP, 3))
        write_log(LOG_SIP, 3,
                  str::format("%d register policies wait for the server half, the oldest are dropped",
                              (int)srv_policy_queue_bound),
                  str::null);
    if (first) wake_srv_drain();
}

str make_ctrl_envelope(const str& body) {
    str out = soap_envelope_start;
    if (body.empty()) {
        out += body_empty;
    } else {
        out += body_start;
        out += body;
        out += body_end;
    }
    out += soap_envelope_end;
    return out;
}

void send_ctrl_soap(const str& body) { queue_ctrl_soap(make_ctrl_envelope(body)); }

void tolvard_soap() {
    begin_srv_batch();
    int handled = 0;
    str envelope;
    while (take_ctrl_soap(envelope)) {
        dispatch_ctrl_soap(envelope);
        if (++handled % ctrl_events_per_command_batch == 0) {
            end_srv_batch();
            begin_srv_batch();
        }
    }
    end_srv_batch();
}

int get_ctrl_queue_size() {
    mutex_holder h(ctrl_queue_mutex);
    return (int)ctrl_queue.size();
}

void pbxsrv_soap() {
    srv_queue_mutex.lock();
    int held = 0, dropped = -1;
    for (;;) {
        srv_ages.take_nolock(srv_queue);
        str envelope;
        if (!srv_queue.empty()) {
            envelope = std::move(srv_queue.front());
            srv_queue.pop_front();
        } else if (!srv_policy_queue.empty()) {
            envelope = std::move(srv_policy_queue.front());
            srv_policy_queue.pop_front();
        } else {
            dropped = policies_dropped;
            policies_dropped = -1;
            break;
        }
        srv_queue_mutex.unlock();
        bool started_dialog = dispatch_srv_soap(envelope);
        // The SIP threads may take the server half between commands: after
        // a dialog start (its INVITE is out, and the answers of a burst's
        // other calls must not wait behind the rest of the burst) and
        // after every few commands. A hand-over of the lock after each one
        // would cost both threads a wake-up per command under load, for
        // commands that take microseconds each.
        if (started_dialog || ++held >= commands_per_hold) {
            held = 0;
            // A SIP thread that waits for the lock gets it before the next
            // command: a bare release would not do, since the thread may
            // not have reached the lock yet, and after a flood a long queue
            // of commands would keep every new request (an OPTIONS
            // included) waiting until it is empty. With nobody waiting
            // there is no pause; the release still lets in a thread that
            // waits without announcing itself (the media thread, which the
            // lock's priority inheritance serves first).
            // The answers of the commands so far go first, not behind
            // the SIP thread's turn.
            udp_flush_held_sends();
            if (!srv_run_turns.give_turn(sip_turn_bound_us)) {
                srv_run_mutex.unlock();
                srv_run_mutex.lock();
            }
        }
        srv_queue_mutex.lock();
    }
    srv_queue_mutex.unlock();
    if (dropped > 0 && log_enabled(LOG_SIP, 3))
        write_log(LOG_SIP, 3, str::format("%d register policies were dropped", dropped), str::null);
}

int count_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    return (int)(srv_queue.size() + srv_policy_queue.size());
}

bool take_ctrl_soap(str& envelope) {
    mutex_holder h(ctrl_queue_mutex);
    ctrl_ages.take_nolock(ctrl_queue);
    if (ctrl_queue.empty()) return false;
    envelope = std::move(ctrl_queue.front());
    ctrl_queue.pop_front();
    return true;
}

// The older of two stamps, 0 standing for none.
static rtimestamp older(rtimestamp a, rtimestamp b) {
    if (a == rtimestamp()) return b;
    if (b == rtimestamp()) return a;
    return a < b ? a : b;
}

static int age_ms(rtimestamp now, rtimestamp queued) {
    if (queued == rtimestamp()) return 0;
    int64_t ms = now.ms_since(queued);
    return ms < 0 ? 0 : (ms > 1000000 ? 1000000 : (int)ms);
}

int ctrl_queue_backlog_ms(rtimestamp now) {
    // The calling thread's own batch: events it made but has not handed
    // over yet wait for the call-control worker as well.
    rtimestamp oldest = ctrl_batch.stamps.empty() ? rtimestamp() : ctrl_batch.stamps.front();
    mutex_holder h(ctrl_queue_mutex);
    return age_ms(now, older(oldest, ctrl_ages.oldest_nolock(ctrl_queue)));
}

int srv_queue_backlog_ms(rtimestamp now) {
    rtimestamp oldest = srv_batch.stamps.empty() ? rtimestamp() : srv_batch.stamps.front();
    mutex_holder h(srv_queue_mutex);
    return age_ms(now, older(oldest, srv_ages.oldest_nolock(srv_queue)));
}

int sip_turn_bound_us = 5000;

namespace {
int slot_as_link_id(int slot) { return slot; }
}  // namespace

constinit installed<int(int slot)> leg_link_id(slot_as_link_id);
