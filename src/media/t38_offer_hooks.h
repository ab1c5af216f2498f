// What the offer/answer of the legs asks of the T.38 end: whether a fax
// exchange is under way, the answer to the leg's T.38 offer, and a T.38
// offer of the peer on a leg without other legs. Used under srv_run_mutex.
#pragma once

#include "sip/sdp.h"

class call_port;

bool leg_t38_active(const call_port& leg);
void leg_apply_t38_answer(call_port& leg, const sdp& description);
// True when the leg took the offer (it then answers it itself).
bool leg_answer_t38_offer(call_port& leg, const sdp& description);
