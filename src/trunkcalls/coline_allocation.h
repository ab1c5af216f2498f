// The choice of a CO line for a call through a trunk.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Chooses the CO line (colines row) for a call through the trunk, not of
// the excluded line type ("o" for an incoming call, "i" for an outgoing
// one), for the calling account (0: none) or by the line's name (empty:
// any). True with line 0 when the trunk has no CO lines; true with the
// line; false when no line can be had.
bool coline_allocate(int trunk, const str& excluded_type, int& line, int account, const str& name);
