// Agent groups: what the queue tells the outside world about its calls -
// the notifications posted to the queue's `soap_welcome` server
// (acd::post_welcome and acd::fill_call_info, in acd.h) and the e-mail to
// the agent who answered.
//
// Caller holds main_mutex. The posts run on the HTTP client's thread; the
// queue never waits for them, and a lost post is not sent again.
#pragma once

#include <cstdint>

#include "core/soap_notifications.h"
#include "core/str.h"

// acd_call_info, one notification of a queued call: core/soap_notifications.h.

// Completion of a post: logs "ACD: Received http code %d" (application
// facility, level 8); the answer's body is not looked at.
void acd_welcome_answer(int code);

// The connect e-mail to agent account `agent` for the queue's call object
// (only with the queue's `ecf` "true", an address and a template).
void acd_send_connect_email(int cobj, int queue, int agent);
