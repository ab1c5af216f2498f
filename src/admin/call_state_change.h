// The call-state version channel of the web clients: a global version that
// grows with every published account state, and the requests that wait
// for it to change.
//
// Locking: the version and the waiting requests are guarded by
// call_state_mutex, taken after main_mutex and never with another channel
// mutex of admin/state_changes.h. post_call_state_change is called with
// main_mutex held; the wait gives main_mutex up while it waits.
#pragma once

#include "core/str.h"

// The call-state version as decimal text ("0" before the first change).
// Guarded by call_state_mutex; read it through current_call_state_version
// where other threads run.
extern str call_state_version;

// Wakes every waiting call-state request, then raises the version ("0",
// "1", "2", ...).
void post_call_state_change();
// The current version: after 1000 to 1499 ms when the client's version is
// another one, else after the next change or timeout_ms (plus that delay).
// The domain is accepted and not used.
str wait_for_call_state_change(int timeout_ms, int domain, const str& version);
str current_call_state_version();
