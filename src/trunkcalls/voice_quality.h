// Voice quality of ended legs and the day's quality graph: one column per
// six minutes of the local day (default time zone), one row per twentieth of
// a MOS point; trunk calls red, other calls blue, both magenta. The graph
// lives in memory only; render_mos_graph (mos_graph.h) serves it.
//
// Caller holds main_mutex (the graph is shared; read_voice_quality and
// time_slot_of keep no state).
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/bitmap.h"
#include "trunkcalls/mos_graph.h"

// MOS times ten (10 to 50) of a voice-quality report (the MOSCQ estimates
// of its LocalMetrics and RemoteMetrics blocks, their mean rounded up when
// both are valid); 127 when it holds none.
int read_voice_quality(const str& report);

// The six-minute slot 0 to 239 of the local time of day.
int time_slot_of(uint32_t utc_seconds);
int current_time_slot();

// Draws one call of that score over one column per started 360 seconds
// from the start's slot. A call whose end is not after its start draws
// nothing; columns stop at the right edge. The domain is not used.
void add_call_to_quality_graph(int score, uint32_t start, uint32_t end, int domain, bool trunk);

// The graph as it is now (advanced to the present slot), for tests.
const bitmap& quality_graph();
// Forgets the graph and its slot (tests).
void reset_quality_graph();
