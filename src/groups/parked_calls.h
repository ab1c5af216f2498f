// Finding a parked call to retrieve and a ringing call to pick up without a
// named target.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The call object parked on the orbit (empty: the account's orbits, or any
// orbit of the domain) that the account may retrieve from its leg; 0: none.
int find_parked_call(int account, int leg, const str& orbit);
// A ringing leg of the account's pickup group; 0: none.
int find_undirected_pickup_call(int account, int leg);
// Parks the call of the account's leg on the orbit (empty: the first free
// orbit of the account's domain); the orbit account, 0 when not parked.
int park_call(int account, int leg, const str& orbit);
