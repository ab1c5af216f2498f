// Picking up a ringing call of another account.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The leg (legs row) of a ringing call of the target (an extension, hunt
// group, agent group or attendant, by name) that the picking account may
// pick up from its own leg; with log_unsupported, targets of other types
// are logged. 0 when none.
int find_pickup_call(int account, int leg, const str& target, bool log_unsupported);
