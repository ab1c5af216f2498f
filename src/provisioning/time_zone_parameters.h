// The notations of a zone's offset and daylight-saving rule that phones of
// different makes want, asked by variable name from provisioning templates
// and web pages, and the time server phones are to use.
//
// Any thread: the zone record is copied under the zone table's lock and the
// values come from the copy. "ntp-adr" reads the settings and the
// local-address cache (each with its own lock).
#pragma once

#include "core/str.h"

// The value of the variable (compared in lower case; the first word names
// it and further words carry arguments) for the zone; phone_address is the
// phone's address bytes (4 or 16). Empty for a zone that is not in the map
// (no "GMT" in its place) and for a name that no rule and no further element
// of the zone answers.
str get_time_zone_parameter(const str& zone, const str& name, const str& phone_address);

// 1 = Sunday .. 7 = Saturday to the ISO 1 = Monday .. 7 = Sunday.
int weekday_to_iso(int weekday);
// The week of a weekday rule as 1 to 5; "last" (9, and any week past 5 or
// below 1, which the day strings read as the last) is 5.
int clamp_week_of_month(int week);
// The handset family's zone index of an offset in seconds; 15 for an
// offset it does not list.
int handset_zone_index(int gmt_offset);
