// Durations the administrator writes as text ("90", "2h", "7d"), and the
// compact form of a call's length in the web lists, call reports and
// report e-mails.
//
// No state; any thread.
#pragma once

#include <cstdint>

#include "core/str.h"

// Seconds: blanks, tabs, CR and LF trimmed; empty gives 0; a last
// character "s", "m", "h", "d" or "w" multiplies the trimmed rest, read as
// an integer, by 1, 60, 3600, 86400 or 604800; otherwise the whole text is
// a number of seconds. Text that is no number reads as 0.
int64_t parse_duration(const str& text);

// A decimal count of seconds as "H:MM:SS" from one hour on, else "MM:SS"
// (3725 gives "1:02:05", 59 gives "00:59"); empty text gives empty text, a
// negative count (a clock set back during the call) counts as 0.
str format_duration(const str& seconds);
