// What the attendant's key dialogue has been given, while the dialogue is a
// stand-in: "<call object> <key>" for the caller's keys and
// "<call object> <Call-ID> <key>" for a called leg's, in order.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

extern std::vector<str> attendant_keys_seen;
