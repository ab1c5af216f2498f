// The call state of a leg's row in `legs`, as the call objects keep it and
// publish it to the account's watchers. Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Sets column "state" when it changes and the leg is not terminated.
void leg_set_state(int row, const str& state);
