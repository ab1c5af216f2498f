// Agent groups: what the queue tells the outside world about its calls -
// the notifications posted to the queue's `soap_welcome` server
// (acd::post_welcome and acd::fill_call_info, in acd.h) and the e-mail to
// the agent who answered.
//
// Caller holds main_mutex. The posts run on the HTTP client's thread; the
// queue never waits for them, and a lost post is not sent again.
#pragma once

#include <cstdint>

#include "core/str.h"

// One notification of a queued call, read from the stored call-object row
// at the moment of posting.
struct acd_call_info {
    str call_id;         // the call object's Call-ID
    str from;
    str to;
    str state;           // the given state, else the call's `is`
    str extension;       // address of the account in `ia`, empty for none
    int32_t duration = 0; // whole seconds since the segment start `ss`
    str agent;           // name of the account in `i3`, empty for none
    str reason;          // empty when none was given
};

// Completion of a post: logs "ACD: Received http code %d" (application
// facility, level 8); the answer's body is not looked at.
void acd_welcome_answer(int code);

// The connect e-mail to agent account `agent` for the queue's call object
// (only with the queue's `ecf` "true", an address and a template).
void acd_send_connect_email(int cobj, int queue, int agent);
