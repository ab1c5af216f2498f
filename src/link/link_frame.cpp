#include "link/link_frame.h"

#include <sched.h>

#include <unistd.h>

#include "cti/soap_envelope.h"
#include "frame/main_loop.h"
#include "link/link_dispatch.h"
#include "media/call_port_map.h"
#include "sipserver/server_lock.h"

std::deque<str> srv_queue;
mutex srv_queue_mutex;
timeout srv_soap_timeout;

std::deque<str> ctrl_queue;
mutex ctrl_queue_mutex;
timeout ctrl_soap_timeout;

namespace {

// When ctrl_queue last went from empty to holding an envelope; guarded by
// ctrl_queue_mutex. The queue running empty at any moment means the
// worker caught up, so the time since then is how far it is behind.
rtimestamp ctrl_queue_filled;
// The same for srv_queue (the server half's commands from the call-control
// half), under srv_queue_mutex.
rtimestamp srv_queue_filled;

const str body_start("<env:Body>");
const str body_end("</env:Body>");
const str body_empty("<env:Body/>");

// The pause after an envelope that started a dialog, so that the SIP
// threads get srv_run_mutex between the INVITEs of a burst of new calls.
const useconds_t start_dialog_pause_us = 5000;
// Commands run in one hold of srv_run_mutex at most.
const int commands_per_hold = 16;

}  // namespace

// Makes the drain due now. Restarting a queued timeout moves it, so one
// drain job is pending at most, and it takes everything appended until it
// runs.
static void schedule_drain(timeout& drain, timeout_queue& queue, void (*job)()) {
    drain.start(queue, rtimestamp(0), callback(job));
}

// A drain is scheduled only by the message that finds its queue empty: a
// drain scheduled or running takes every message appended before it sees
// the queue empty (it looks under the queue's mutex), so later messages
// need neither the timer mutex nor a wake-up of the other half's worker.
void queue_srv_soap(const str& envelope) {
    bool first;
    {
        mutex_holder h(srv_queue_mutex);
        first = srv_queue.empty();
        if (first) srv_queue_filled = rtimestamp::now();
        srv_queue.push_back(envelope);
    }
    if (first) schedule_drain(srv_soap_timeout, sip_thread_queue, pbxsrv_soap);
}

void queue_ctrl_soap(const str& envelope) {
    bool first;
    {
        mutex_holder h(ctrl_queue_mutex);
        first = ctrl_queue.empty();
        if (first) ctrl_queue_filled = rtimestamp::now();
        ctrl_queue.push_back(envelope);
    }
    if (first) schedule_drain(ctrl_soap_timeout, http_thread_queue, tolvard_soap);
}

void send_srv_soap(const str& body) { queue_srv_soap(soap_envelope(body)); }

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

void pbxsrv_soap() {
    srv_queue_mutex.lock();
    int held = 0;
    while (!srv_queue.empty()) {
        str envelope = srv_queue.front();
        srv_queue.pop_front();
        srv_queue_mutex.unlock();
        bool started_dialog = dispatch_srv_soap(envelope);
        // The SIP threads may take the server half between commands: after
        // a dialog start (with its pause) and after every few commands. A
        // hand-over of the lock after each one would cost both threads a
        // wake-up per command under load, for commands that take
        // microseconds each.
        if (started_dialog || ++held >= commands_per_hold) {
            held = 0;
            srv_run_mutex.unlock();
            // The lock is not fair: without a pause the SIP network thread,
            // woken by the release, rarely gets it before it is taken again,
            // and after a flood a long queue of commands would keep every
            // new request (an OPTIONS included) waiting until it is empty.
            if (started_dialog) usleep(start_dialog_pause_us);
            else sched_yield();
            srv_run_mutex.lock();
        }
        srv_queue_mutex.lock();
    }
    srv_queue_mutex.unlock();
}

int count_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    return (int)srv_queue.size();
}

int ctrl_queue_backlog_ms(rtimestamp now) {
    mutex_holder h(ctrl_queue_mutex);
    if (ctrl_queue.empty() || ctrl_queue_filled == rtimestamp()) return 0;
    int64_t ms = now.ms_since(ctrl_queue_filled);
    return ms < 0 ? 0 : (ms > 1000000 ? 1000000 : (int)ms);
}

int srv_queue_backlog_ms(rtimestamp now) {
    mutex_holder h(srv_queue_mutex);
    if (srv_queue.empty() || srv_queue_filled == rtimestamp()) return 0;
    int64_t ms = now.ms_since(srv_queue_filled);
    return ms < 0 ? 0 : (ms > 1000000 ? 1000000 : (int)ms);
}

int find_call_port(const str& call_id) {
    if (call_id.is_integer()) return call_id.to_int();
    auto it = call_port_map.find(call_id);
    return it == call_port_map.end() ? -1 : it->second;
}
