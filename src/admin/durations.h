// Durations the administrator writes as text ("90", "2h", "7d"), and the
// compact dates and durations of the web lists and call reports.
//
// format_date_time reads the zone table under its own lock; the rest are
// pure text functions.
#pragma once

#include <cstdint>

#include "config/durations.h"  // parse_duration
#include "core/str.h"


// A decimal count of seconds as "H:MM:SS" from one hour on, else "MM:SS"
// (3725 gives "1:02:05", 59 gives "00:59"); empty text gives empty text, a
// negative count (a clock set back during the call) counts as 0.
str format_duration(const str& seconds);

// A stored time text (seconds since 1970, an optional ".ms" ignored) as the
// web lists show it in the zone, without seconds: "M/D h:mmA" style when the
// zone's "ampm" parameter is "12" (any language), else "D.M hh:mm" for
// language "de", else "M/D hh:mm"; with_year adds the year (year first in the
// slash forms, last in the German form).
str format_date_time(const str& time, const str& zone, const str& language, bool with_year);
