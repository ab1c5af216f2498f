// The server half of ConnectCalls, ChangeRTPDest, SetListener and Reset
// (writers in link/media_topology_commands.h): who hears whom, and the
// reset that drops every leg, registration, connection, pending message and
// trunk.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp). Each handler gets the raw content of its message
// element.
#pragma once

#include "core/str.h"

// Handlers, given the raw content of the message element.
void soap_connect_calls(const str& content);
void soap_change_rtp_dest(const str& content);
void soap_set_listener(const str& content);
void soap_reset(const str& content);
