// Tapping a call: barge in ("barge"), speak to one side unheard by the
// other ("teach"), or listen ("listen").
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// The tapping leg joins the call of the tapped leg in the mode; true when
// the tap was set up.
bool tap_call(int tapped_leg, int tapping_leg, const str& mode);
