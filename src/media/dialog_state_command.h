// The server half of SetDialogState (writer in link/dialog_state_command.h):
// a leg's state code together with what it plays, whether it reports digits
// and which conference it is in.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp).
#pragma once

#include "core/str.h"

void soap_set_dialog_state(const str& content);
