// SetDialogState, the call objects' main command to a leg: its state code
// (ringing, early media, answer, refusal, hang-up) together with what it
// plays, whether it reports digits and which conference it is in.
//
// The writer runs on the call-control half under main_mutex and only
// queues (after keeping the leg's row in `legs` up to date); the handler
// is media's (media/dialog_state_command.h).
#pragma once

#include "core/str.h"

// Row id 0: no row to update (a call refused before it had one).
void srv_set_dialog_state(int row, const str& call_id, const str& play_list, bool play_loop, bool play_alert,
                          bool cache, const str& conference, bool analyse_dtmf, int state_code,
                          const str& state_reason, const str& picture, bool moderator);
