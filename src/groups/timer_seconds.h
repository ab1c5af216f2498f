// Seconds from the group settings (waiting, ring and stage times, gaps,
// reminders) made into timer lengths. A setting is a tenant's text: it is
// read saturating and the milliseconds are computed in 64 bits and kept
// within 1 second and 7 days, so "99999999" or "-1" never gives a wrapped,
// negative or zero timer.
#pragma once

#include <cstdint>

#include "core/str.h"

// The leading integer of the text (blanks before it and a sign allowed),
// saturating at the 64-bit bounds; 0 when the text does not start with one.
int64_t parse_seconds_saturating(const str& text);

// Milliseconds for a number of seconds, clamped to 1000 .. 604800000.
int64_t seconds_to_timer_ms(int64_t seconds);

// The same as the decimal text that the timer commands take.
str timer_ms_text(int64_t seconds);
