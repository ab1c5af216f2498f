// The state text of an account's park orbits for the web clients (which
// orbit holds which call).
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

str park_orbits_state_xml(int account);
