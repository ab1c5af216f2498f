// Agent groups: what the queue tells the outside world about its calls -
// the notifications posted to the queue's `soap_welcome` server
// (acd::post_welcome, in acd.h) and the e-mail to the agent who answered.
//
// Caller holds main_mutex.
#pragma once

// The connect e-mail to agent account `agent` for the queue's call object
// (only with the queue's `ecf` "true", an address and a template).
void acd_send_connect_email(int cobj, int queue, int agent);
