// SetDialogCID and SendReinvite: the call-control half changes the parties
// of a running leg (after a transfer, say) and makes a leg renegotiate its
// media with its peer. Neither is answered; a CallID without a leg is
// ignored without a log line.
//
// The writers run on the call-control half (main_mutex); the handlers are
// media's (media/dialog_cid_commands.h).
#pragma once

#include "core/str.h"

void srv_set_dialog_cid(const str& call_id, const str& from, const str& to, bool only);
void srv_send_reinvite(const str& call_id);
