// Dialog control commands that need no answer from the leg's peer: the
// call objects' dialog timers (SetDialogTimeout, ClearDialogTimeout), which
// come back as DialogTimoutReport, and SendRefer, a REFER to a registered
// device.
//
// Writers run on the call-control side under main_mutex and only queue;
// the handlers are media's (media/dialog_timer_commands.h).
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
