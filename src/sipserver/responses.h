// The dispatcher of received responses and the limits on new calls.
//
// travel_backward hands each response to the trunk whose REGISTER it
// answers or to the call leg it belongs to, and ends a leg whose INVITE
// failed before the call was answered or whose BYE got its final response.
// check_invite_rate and check_cpu_limit tell the request dispatcher whether
// a new call must be refused (501 "Temporarily Unavailable").
//
// Called by the receive path, the retransmission timer and the request
// dispatcher with srv_run_mutex held; the rate ring is only touched under
// it.
#pragma once

#include "core/time.h"

class sip_packet;

void travel_backward(sip_packet& response);

// True when a new call must be refused because more new INVITEs than
// max_udp_invite (0: no limit; negative: refuse all) came within the last
// second. Records the time of every call it lets through.
bool check_invite_rate();
// The same at a given time (tests).
bool check_invite_rate_at(rtimestamp now);
// Empties the rate ring (tests, a full reset).
void clear_invite_rate();
// Number of times the rate ring holds.
int invite_rate_size();

// True when a new call must be refused because the CPU load is above
// performance_limit (1 to 99; anything else switches the limit off); each
// refusal is logged and posts AdminEmail email_cpu_limit.
bool check_cpu_limit();
// Where check_cpu_limit reads the load: cpu_load_source (the frame installs
// get_cpu_load) unless a test sets another reader; null sets that default
// again. Returns the previous reader.
typedef int (*cpu_load_reader)();
cpu_load_reader set_cpu_load_reader(cpu_load_reader reader);

// A new call is refused while the call-control worker is this far behind
// (its event queue has not run empty for this long): every call admitted
// then would only wait longer, and its caller's retransmissions and
// time-outs would add to the load (RFC 3261 21.5.4: 503 with Retry-After).
constexpr int call_control_backlog_limit_ms = 500;
// How far the call-control worker is behind, in milliseconds. Until the
// process frame installs the link's measure at start-up it reads 0, so
// tests that never drain the event queue are not refused.
typedef int (*backlog_reader)();
backlog_reader set_call_control_backlog_reader(backlog_reader reader);
// True when a new call must be refused with 503 because of that backlog.
// Logged once when refusals start and once, with their number, when a new
// call is admitted again.
bool check_call_control_backlog();
// A new call found no free leg (refused) or got one (admitted): refusals for
// want of a leg are logged once when they start and once, with their
// number, when a leg is taken again, like those of the backlog.
void note_leg_refusal();
void note_leg_admitted();
// The Retry-After value of such a refusal, in seconds: 2 to 10, spread so
// that refused callers do not all come back at once.
int call_control_retry_after();
