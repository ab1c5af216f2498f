// UpdateCID, the event that tells the call-control half the leg number of
// a leg it placed with StartDialog (Old: the Call-ID, New: the number).
// Any thread of the server half; it only queues.
#pragma once

#include "core/str.h"

void ctrl_update_cid(const str& old_id, int leg);
