// What the link's call set-up handlers hand to the call objects: one record
// per event, filled from the event's values (texts as received, decoded),
// and the operation that takes it. Called on the http_thread_queue worker
// with main_mutex held.
#pragma once

#include <cstdint>

#include "core/str.h"

// GetDialogPolicy: who calls, through which trunk.
struct dialog_policy_query {
    str call_id;     // leg number in decimal
    str from;
    str to;
    str transport;
    str trunk;
};

// GetDialogState: everything needed to route an inbound call.
struct dialog_state_query {
    str call_id;     // leg number in decimal
    str sip_id;      // SIP Call-ID of the leg's dialog
    str uri;
    str from;
    str to;
    str trunk;
    str replaces;
    str codec;       // the decimal text as received
    str identity;
    str id;          // key of the registration the request came from
    str transport;
    uint8_t privacy = 0;
};

// Answers with exactly one SetDialogPolicy to the leg (calls/dialog_policy.cpp).
void cobj_on_dialog_policy(const dialog_policy_query& query);
// Identifies caller and callee, refuses what cannot be served, creates the
// call object with the caller's leg and routes the call; answers the leg by
// commands (calls/incoming_calls.cpp).
void cobj_on_incoming_call(const dialog_state_query& query);
