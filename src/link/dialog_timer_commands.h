// Dialog control commands that need no answer from the leg's peer: the
// call objects' dialog timers (SetDialogTimeout, ClearDialogTimeout), which
// come back as DialogTimoutReport, and SendRefer, a REFER to a registered
// device.
//
// Writers run on the call-control side under main_mutex and only queue;
// handlers run in dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex. A command naming no leg (or no registration) is ignored
// without a log line.
#pragma once

#include "core/str.h"

// SetDialogTimeout: CallID, Arg1, Arg2, and Expires (milliseconds) when not
// empty; an empty Expires asks to cancel the timer named Arg1.
void srv_set_dialog_timeout(const str& call_id, const str& expires, const str& arg1, const str& arg2);
// ClearDialogTimeout: CallID.
void srv_clear_dialog_timeout(const str& call_id);
// SendRefer: CallID, URI, From, To, OutboundProxy, and Registration when
// not empty.
void srv_send_refer(const str& call_id, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                    const str& registration);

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
