// The internal control link: the only road between the call-control half
// and the SIP/media half. Every message is one SOAP envelope (a complete XML
// text) appended to one of two in-process queues:
//
//   srv_queue  (commands, call-control -> server)  drained by pbxsrv_soap on
//              the sip_thread_queue worker, under srv_run_mutex, which the
//              drain gives up after an envelope that held a StartDialog and
//              after every few envelopes (waiting, 5 ms at most, only while
//              a SIP thread wants the lock, until it has had it);
//   ctrl_queue (events, server -> call-control)    drained by tolvard_soap
//              on the http_thread_queue worker (whose loop is the
//              frame's), under main_mutex, without pause.
//
// Writers only append under the queue's own mutex and (re)start the drain
// timeout with delay 0, so at most one drain job per direction is pending
// and no writer ever waits for the other half. Nothing is answered or
// acknowledged; answers are ordinary messages of the other direction.
//
// Lock order: srv_run_mutex before srv_queue_mutex, main_mutex before
// ctrl_queue_mutex; a queue mutex is never held while a handler runs.
#pragma once

#include <deque>
#include <vector>

#include "core/mutex.h"
#include "core/listeners.h"
#include "core/str.h"
#include "core/timer.h"

// Commands for the server half, oldest first; guarded by srv_queue_mutex.
extern std::deque<str> srv_queue;
extern mutex srv_queue_mutex;
// The register policies (SetRegisterPolicy) for the server half, oldest
// first; guarded by srv_queue_mutex. The drain takes them only while
// srv_queue is empty: a flood of strangers' REGISTERs makes one policy each,
// and in the one queue they kept a registered phone's RegisterResponse (and
// every command a call needs) a second behind them. Nothing else of the same
// Call-ID can be queued behind a policy (the server half sends the
// registration's next event only once its policy is applied), so taking the
// other commands first changes no record's order. At most
// srv_policy_queue_bound; beyond it the oldest go (the server half drops
// records waiting longer than that for their policy anyway).
extern std::deque<str> srv_policy_queue;
const size_t srv_policy_queue_bound = 16384;
// The one drain job of srv_queue (pbxsrv_soap on sip_thread_queue).
extern timeout srv_soap_timeout;

// Events for the call-control half, oldest first; guarded by
// ctrl_queue_mutex.
extern std::deque<str> ctrl_queue;
extern mutex ctrl_queue_mutex;
// The one drain job of ctrl_queue (tolvard_soap on http_thread_queue).
extern timeout ctrl_soap_timeout;

// Append one whole envelope and make the direction's drain due now (inside
// a batch of the calling thread: held until the batch ends).
void queue_srv_soap(const str& envelope);
void queue_ctrl_soap(const str& envelope);

// A batch holds the envelopes the calling thread queues for one direction
// until it ends, then appends them all, in order, under one hold of the
// queue's mutex, with one wake-up of the other half's worker at most (none
// when a drain is already due). The SIP network thread batches the events
// of one pass over its sockets, the call-control worker the commands of one
// drain; both end their batch before they let go of their half's lock, so
// the order against every other writer under that lock is kept. Batches of
// one thread nest; the outermost end hands over. Thread-local, no lock.
void begin_srv_batch();
void end_srv_batch();
void begin_ctrl_batch();
void end_ctrl_batch();
// Envelopes the calling thread's open batch holds (0 outside a batch).
int held_srv_batch();
int held_ctrl_batch();
class ctrl_batch_scope {
public:
    ctrl_batch_scope() { begin_ctrl_batch(); }
    ~ctrl_batch_scope() { end_ctrl_batch(); }
    ctrl_batch_scope(const ctrl_batch_scope&) = delete;
    ctrl_batch_scope& operator=(const ctrl_batch_scope&) = delete;
};
// Events the call-control drain handles before the commands they made are
// handed over, so that a long drain does not hold them back.
const int ctrl_events_per_command_batch = 64;
// A batch that holds this many envelopes hands them over at once and goes
// on: the other worker starts on the first ones while the rest are made,
// instead of the three workers taking turns on a whole pass (a wake-up
// follows only when the other worker had emptied its queue).
const int envelopes_per_hand_over = 16;
// Drains scheduled (wake-ups of the worker) per direction since start.
unsigned srv_drain_wakeups();
unsigned ctrl_drain_wakeups();

// Call-control half: wraps a command body in the envelope (soap_envelope)
// and queues it. Every command writer ends with it.
void send_srv_soap(const str& body);
// The same into srv_policy_queue, at once (outside any batch): the writer
// of SetRegisterPolicy.
void send_srv_policy_soap(const str& body);
// Server half: wraps an event body in the envelope ("<env:Body/>" for an
// empty body) and queues it. Every event writer ends with it.
void send_ctrl_soap(const str& body);
// The same for an event nothing waits for (a removed registration's
// RegisterExpires): outside a batch, one that finds ctrl_queue empty makes
// the drain due only lazy_event_delay_ms later, so that events made one by
// one by timers (after a flood, thousands of records ending over a few
// seconds) share a wake-up of the call-control worker instead of one each.
// Any other event queued meanwhile makes the drain due at once; the order
// of the queue is kept.
void send_ctrl_soap_lazy(const str& body);
const int lazy_event_delay_ms = 50;
// The envelope as the server half writes it.
str make_ctrl_envelope(const str& body);

// The drain of srv_queue, a job of the sip_thread_queue worker, which holds
// srv_run_mutex; released between envelopes.
void pbxsrv_soap();
// The drain of ctrl_queue, a job of the http_thread_queue worker, which
// holds main_mutex: dispatches every envelope waiting, and hands over the
// commands they made every ctrl_events_per_command_batch events.
void tolvard_soap();
// Envelopes waiting in ctrl_queue (the status dump); takes its mutex.
int get_ctrl_queue_size();

// Envelopes waiting in srv_queue and srv_policy_queue, read under
// srv_queue_mutex.
int count_srv_queue();

// The event drain's take: moves the oldest envelope of ctrl_queue into
// `envelope` and keeps its queueing time as the event in hand until the
// next take; false (and nothing in hand any more) when the queue is empty.
// Takes ctrl_queue_mutex; the call-control worker only.
bool take_ctrl_soap(str& envelope);

// The age, in milliseconds at the time given, of the oldest event the
// call-control worker has not finished: among the one in its hand, those
// waiting in ctrl_queue and those the calling thread's open batch holds,
// each counted from when it was queued (inside a batch too). 0 when there
// is none. How far the call-control worker is behind the server half,
// whether the events come one by one or in batches that empty the queue
// each time. Takes ctrl_queue_mutex; any thread.
int ctrl_queue_backlog_ms(rtimestamp now);
// The same for the commands: the oldest one the server half's drain has
// not finished (in its hand, in srv_queue or in the calling thread's open
// batch). Takes srv_queue_mutex; any thread.
int srv_queue_backlog_ms(rtimestamp now);

// How long the drain waits, after an envelope that started a dialog or a
// full hold, for a SIP thread that wants srv_run_mutex to have had it
// (microseconds). Tests that check the order of the turn raise it, so a
// loaded machine's late wake-up does not end the wait.
extern int sip_turn_bound_us;

// The number that names a leg (its slot) on the link, as the events of the
// server half write it: media's call_port_link_id (the slot plus 512 times
// the slot's use count), installed by the frame at start-up
// (frame/wiring.cpp). Default: the slot itself, the name of a slot's first
// use. Caller holds srv_run_mutex, as for call_port_link_id.
extern constinit installed<int(int slot)> leg_link_id;

// The argument of a "%u" conversion (the CSeq of RRU).
inline unsigned fmt_uint_arg(unsigned value) { return value; }
