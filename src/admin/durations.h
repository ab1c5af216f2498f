// The compact dates of the web lists and call reports (the durations
// beside them: core/durations.h).
//
// format_date_time reads the zone table under its own lock.
#pragma once

#include <cstdint>

#include "core/durations.h"
#include "core/str.h"

// parse_duration and format_duration: core/durations.h.

// A stored time text (seconds since 1970, an optional ".ms" ignored) as the
// web lists show it in the zone, without seconds: "M/D h:mmA" style when the
// zone's "ampm" parameter is "12" (any language), else "D.M hh:mm" for
// language "de", else "M/D hh:mm"; with_year adds the year (year first in the
// slash forms, last in the German form).
str format_date_time(const str& time, const str& zone, const str& language, bool with_year);
