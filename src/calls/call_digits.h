// Keys pressed on the legs of calls (DialogDTMF) and the user's recording
// switch (DialogRec): the confirmation key of a leg placed with
// confirmation, the domain's recording codes collected on extension legs,
// and the hand-over of every other key to the handler of the call's type.
// cobj_on_dialog_dtmf and leg_set_recording are declared with the dialog
// events (call_events.h).
//
// Caller holds main_mutex.
#pragma once

#include "core/time.h"

// Where the key collection reads the monotonic clock; null restores
// rtimestamp::now. For tests that need pauses of given lengths.
void set_digits_clock(rtimestamp (*now)());
