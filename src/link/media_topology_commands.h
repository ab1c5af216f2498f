// The link commands that change who hears whom: the writers of ConnectCalls,
// ChangeRTPDest and SetListener (call-control side, under main_mutex), and
// of Reset, which the process frame sends. Their handlers are the server
// half's (media/media_topology_commands.h).
#pragma once

#include "core/str.h"

// Writers. Leg references are leg numbers in decimal or SIP Call-IDs.
void srv_connect_calls(const str& a, const str& b);
void srv_change_rtp_dest(const str& leg, const str& destination);
// Add and Sub are written only when not empty.
void srv_set_listener(const str& leg, const str& add, const str& sub);
// Reset: the SIP/media half drops every call leg, registration,
// connection, pending message and trunk.
void srv_reset();
// The fail-over pair: the server half has no handler for either (the
// dispatcher drops them) and nothing calls them yet. Their values are
// escaped like every other element value.
void srv_failover_request(const str& server, const str& expires);
void srv_failover_response(int code, const str& explanation, const str& duration);
