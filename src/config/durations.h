// Durations the administrator writes as text ("90", "2h", "7d"): the
// settings that keep records for a time, read by the call objects and the
// pages alike.
//
// A pure text function, any thread.
#pragma once

#include <cstdint>

#include "core/str.h"

// Seconds: blanks, tabs, CR and LF trimmed; empty gives 0; a last
// character "s", "m", "h", "d" or "w" multiplies the trimmed rest, read as
// an integer, by 1, 60, 3600, 86400 or 604800; otherwise the whole text is
// a number of seconds. Text that is no number reads as 0.
int64_t parse_duration(const str& text);
