// The long-poll web clients that watch the calls of the system.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The call-state version as decimal text ("0" before the first change).
extern str call_state_version;

// Raises the call-state version and wakes every waiting call-state monitor.
void post_call_state_change();
