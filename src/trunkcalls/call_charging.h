// Charging of connected calls: one period at a time on the leg's rate.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// One charging period of the call object: the leg whose timer ran (or the
// primary leg at answer), its Call-ID, the upfront amount and whether the
// step is silent (no tone).
void cobj_charge_step(int cobj, int leg, const str& call_id, const str& upfront, bool silent);
