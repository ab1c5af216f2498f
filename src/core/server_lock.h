// The lock of the SIP/media half. The SIP threads, the sip_thread_queue
// worker and the media thread hold it around all their work; code of the
// call-control half that must touch the half's state (the codec preference
// list after a settings change) takes it for that moment.
#pragma once

#include "core/lock_turns.h"
#include "core/mutex.h"

extern mutex srv_run_mutex;
// Turns at srv_run_mutex: the SIP network thread and the connection threads
// take it through srv_run_turns.lock() when they come back from waiting for
// the network, so the command drain, which holds the lock for a burst of
// commands, lets them in between two commands (and pauses only then).
extern lock_turns srv_run_turns;
