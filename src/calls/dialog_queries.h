// The call-object operations that take the link's call set-up questions
// (the records are link/event_records.h's; the frame adds these functions
// to the link's listeners). Called on the http_thread_queue worker with
// main_mutex held.
#pragma once

#include "core/str.h"
#include "link/event_records.h"

// Answers with exactly one SetDialogPolicy to the leg (calls/dialog_policy.cpp).
void cobj_on_dialog_policy(const dialog_policy_query& query);
// Identifies caller and callee, refuses what cannot be served, creates the
// call object with the caller's leg and routes the call; answers the leg by
// commands (calls/incoming_calls.cpp).
void cobj_on_incoming_call(const dialog_state_query& query);
