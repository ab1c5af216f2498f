// The day's voice-quality graph as the daily performance e-mail carries it.
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// BMP text of the graph (241 x 101 pixels, 4 bits); with mark_current_slot
// the present six-minute slot is marked.
str render_mos_graph(bool mark_current_slot);
