// What the link's event handlers read for the call-control half: one record
// per dialog progress event (link/dialog_events.h) and per question of a
// leg that received a new INVITE (link/call_setup_events.h), filled from the
// event's values (texts as received, decoded). The call objects take them
// through the listeners of link/call_control_listeners.h.
//
// Made and handed on by the handlers on the http_thread_queue worker, under
// main_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

struct dialog_response_event {
    str call_id;
    int32_t code = 0;
    str explanation;
    uint32_t cseq = 0;
    str method;
    str state;
    str redirect;
    bool has_sdp = false;
};

struct dialog_hangup_event {
    str call_id;
    str reason;
    str report;
};

struct dialog_eof_event {
    str call_id;
    str file;
};

struct dialog_dtmf_event {
    str call_id;
    str dtmf;
};

struct dialog_timeout_event {
    str call_id;
    str arg1;
    str arg2;
};

struct dialog_hold_event {
    str call_id;
    str state;
};

struct dialog_refer_event {
    str call_id;
    str refer_to;
    str referred_by;
    str user_agent;
};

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
