// StartT38: the call-control half switches a leg to T.38 fax relay (voicemail
// fax reception). The leg opens its UDPTL ports and offers T.38 to the
// remote side in a re-INVITE (call_port::allocate_t38_port); a leg already
// in T.38, or a CallID that names no leg, is left alone. No answer.
//
// The writer runs on the call-control half (main_mutex); the handler is
// media's (media/t38_command.h).
#pragma once

#include "core/str.h"

void srv_start_t38(const str& call_id);
