// The end of calls: DialogHangup of a leg, the termination of legs and call
// objects, the removal of ended legs (with their call records) and of call
// objects with their last leg, and the adoption of a leg into another call.
// The termination operations themselves are declared in leg_termination.h.
//
// Caller holds main_mutex (the http_thread_queue worker runs the link's
// handlers; the other call-object operations call these from theirs).
#pragma once

#include <cstdint>

#include "calls/call_events.h"
#include "calls/leg_termination.h"

// Call objects removed so far since start-up: those still "alerting" or
// "idle" at removal, and all others. Changed only under main_mutex; the
// status line "%d/%d (CDR: %d/%d/%d) %d/%d Calls" starts with them
// (connected first).
extern int32_t finished_calls_unconnected;
extern int32_t finished_calls_connected;
