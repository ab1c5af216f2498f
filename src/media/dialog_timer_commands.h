// The server half of SetDialogTimeout, ClearDialogTimeout and SendRefer
// (writers in link/dialog_timer_commands.h): the legs' dialog timers, which
// come back as DialogTimoutReport, and a REFER to a registered device.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp). A command naming no leg (or no registration) is
// ignored without a log line.
#pragma once

#include "core/str.h"

// Arms (or re-arms) the timer named Arg1 of the leg, or removes it when
// Expires is empty. A non-numeric Expires counts as 0: the timer fires at
// the next run of the queue.
void soap_set_dialog_timeout(const str& content);

// Drops every dialog timer of the leg; none of them reports.
void soap_clear_dialog_timeout(const str& content);

// Sends a REFER (From as From and To, To as Refer-To) along the route set
// of the registration named by Registration; its Call-ID is the leg number
// when CallID names a leg, "-1" otherwise.
void soap_send_refer(const str& content);
