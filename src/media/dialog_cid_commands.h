// The server half of SetDialogCID and SendReinvite (writers in
// link/dialog_cid_commands.h): the parties of a running leg change, or the
// leg renegotiates its media with its peer. A CallID without a leg is
// ignored without a log line.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp).
#pragma once

#include "core/str.h"

// Only counts as set only when its text is exactly "true".
void soap_set_dialog_cid(const str& content);
void soap_send_reinvite(const str& content);
