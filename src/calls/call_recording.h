// Recording of calls and client matter codes.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Starts the automatic recording of the leg for the account: direction "o"
// or "i", member the name of the answering group member or empty. 1 when a
// recording was started, 0 when the leg already records into that file or
// no location is set.
int cobj_start_recording(int cobj, int leg, int account, const str& direction, const str& member);
