// What the incoming side of a leg's dialog offers besides the call_port
// methods: the status-code classes, the request match of the loop check,
// and the road every SIP message of a leg takes to the network.
//
// All of it runs with srv_run_mutex held (SIP network thread or
// sip_thread_queue worker).
#pragma once

#include "sip/packet.h"

// 180..199: the callee is being alerted.
inline bool is_ringing_code(int code) { return code >= 180 && code <= 199; }
// 200..299.
inline bool is_success_code(int code) { return code >= 200 && code <= 299; }
// 300 and above: the call failed or ended.
inline bool is_failure_code(int code) { return code >= 300; }

// True when the received request has the CSeq number, the method and the
// From tag of the request the leg sent (it came back to its sender).
bool request_matches(const sip_packet& received, const sip_packet& sent);

// A request counts as empty while its method is empty, a response while its
// status is 0.
bool is_empty_packet(const sip_packet& message);

// Every response and request a leg sends goes through leg_send_packet:
// send_packet unless a test or a test program routes the messages
// elsewhere. Returns the previous sender.
typedef void (*leg_sender)(const sip_packet& message);
leg_sender set_leg_sender(leg_sender sender);
void leg_send_packet(const sip_packet& message);

// Most requests a leg keeps while it waits for the policy or for the dialog
// state; more drop the oldest.
constexpr int max_waiting_requests = 10;
