// The server half of StartT38 (writer in link/t38_command.h): a leg opens
// its UDPTL ports and offers T.38 to the remote side in a re-INVITE
// (call_port::allocate_t38_port); a leg already in T.38, or a CallID that
// names no leg, is left alone.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp).
#pragma once

#include "core/str.h"

void soap_start_t38(const str& content);
