// The link commands that change who hears whom: ConnectCalls, ChangeRTPDest
// and SetListener with their writers (call-control side, under main_mutex)
// and handlers (server side, on the sip_thread_queue worker under
// srv_run_mutex), and the handler of Reset, whose writer srv_reset is in
// link/frame_hooks.h.
#pragma once

#include "core/str.h"

// Writers. Leg references are leg numbers in decimal or SIP Call-IDs.
void srv_connect_calls(const str& a, const str& b);
void srv_change_rtp_dest(const str& leg, const str& destination);
// Add and Sub are written only when not empty.
void srv_set_listener(const str& leg, const str& add, const str& sub);
// The fail-over pair: the server half has no handler for either (the
// dispatcher drops them) and nothing calls them yet. Their values are
// escaped like every other element value.
void srv_failover_request(const str& server, const str& expires);
void srv_failover_response(int code, const str& explanation, const str& duration);

// Handlers, given the raw content of the message element.
void soap_connect_calls(const str& content);
void soap_change_rtp_dest(const str& content);
void soap_set_listener(const str& content);
void soap_reset(const str& content);
