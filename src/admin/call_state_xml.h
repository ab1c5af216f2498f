// The call as an account's web clients see it: one "<Call>" element.
//
// A reduced form until the XML interface is built: the element holds only
// the call object, the leg, the direction and the leg's state.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

str call_state_xml(int account, int cobj, int leg, bool inbound);
