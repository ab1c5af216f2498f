// Parking a held call on an orbit and finding a parked call to retrieve.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The parker's leg in state "holding" whose call object was put on hold
// last (`hs`; the first such leg wins a tie); 0 when none.
int find_call_to_park(int parker);
// Parks the parker's call held last on the named orbit (it must be free)
// or, without a name, on the first free orbit of the parker's `orbits`.
// The orbit account, 0 when nothing was parked.
int park_call(int parker, const str& name);
// The call object a retriever takes: the one on the named orbit (or
// waiting in the named IVR node); without a name the first parked on the
// retriever's `orbits`, or any parked call of the domain when that is
// empty. 0 when none.
int find_parked_call(int retriever, const str& name);
