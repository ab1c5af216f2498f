// The call state of a leg's row in `legs`, and its publication to everyone
// who follows the leg: the account's watchers, CSTA monitors, the web
// clients, TAPI and the lamps of the CO line the leg occupies.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Sets column "state" of the leg and publishes the change. A "terminated"
// leg never changes again, and the state it already has publishes nothing;
// row 0 or a missing row is ignored.
void leg_set_state(int row, const str& state);
