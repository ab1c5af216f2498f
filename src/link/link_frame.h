// The internal control link: the only road between the call-control half
// and the SIP/media half. Every message is one SOAP envelope (a complete XML
// text) appended to one of two in-process queues:
//
//   srv_queue  (commands, call-control -> server)  drained by pbxsrv_soap on
//              the sip_thread_queue worker, under srv_run_mutex, which the
//              drain gives up after every envelope (and pauses 5 ms after an
//              envelope that held a StartDialog);
//   ctrl_queue (events, server -> call-control)    drained by tolvard_soap
//              (frame/main_loop) on the http_thread_queue worker, under
//              main_mutex, without pause.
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

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"

// Commands for the server half, oldest first; guarded by srv_queue_mutex.
extern std::deque<str> srv_queue;
extern mutex srv_queue_mutex;
// The one drain job of srv_queue (pbxsrv_soap on sip_thread_queue).
extern timeout srv_soap_timeout;

// Events for the call-control half, oldest first; guarded by
// ctrl_queue_mutex.
extern std::deque<str> ctrl_queue;
extern mutex ctrl_queue_mutex;
// The one drain job of ctrl_queue (tolvard_soap on http_thread_queue).
extern timeout ctrl_soap_timeout;

// Append one whole envelope and make the direction's drain due now.
void queue_srv_soap(const str& envelope);
void queue_ctrl_soap(const str& envelope);

// Call-control half: wraps a command body in the envelope (soap_envelope)
// and queues it. Every command writer ends with it.
void send_srv_soap(const str& body);
// Server half: wraps an event body in the envelope ("<env:Body/>" for an
// empty body) and queues it. Every event writer ends with it.
void send_ctrl_soap(const str& body);
// The envelope as the server half writes it.
str make_ctrl_envelope(const str& body);

// The drain of srv_queue, a job of the sip_thread_queue worker, which holds
// srv_run_mutex; released between envelopes.
void pbxsrv_soap();

// Envelopes waiting in srv_queue, read under srv_queue_mutex.
int count_srv_queue();

// How long, in milliseconds, ctrl_queue has held envelopes without running
// empty at the time given (0 while it is empty): how far the call-control
// worker is behind the server half. Read under ctrl_queue_mutex; any
// thread.
int ctrl_queue_backlog_ms(rtimestamp now);
// The same for srv_queue: how far the server half is behind the commands of
// the call-control half (each new dialog's command is followed by a pause).
// Read under srv_queue_mutex; any thread.
int srv_queue_backlog_ms(rtimestamp now);

// The leg a command's CallID names: a decimal number is taken as it is (no
// range check: every user checks 0..511 before touching call_ports), any
// other text is looked up in call_port_map; -1 when it names no leg.
// Caller holds srv_run_mutex.
int find_call_port(const str& call_id);

// The argument of a "%u" conversion (the CSeq of RRU).
inline unsigned fmt_uint_arg(unsigned value) { return value; }
