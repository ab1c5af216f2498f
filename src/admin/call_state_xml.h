// The call as an account's web clients see it: one "<Call>" element with
// the leg's id, state and trunk, posted with kind "calls" when a leg of the
// account changes state or goes.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// inbound: the leg's "inbound" column is "true" (the account placed the
// call). Empty when neither party resolves to the account.
str call_state_xml(int account, int cobj, int leg, bool inbound);
