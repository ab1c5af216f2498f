// The drop-down list of the time zones on web pages.
//
// Caller holds main_mutex (the dictionary is read under it); the zone table
// is read under its own lock.
#pragma once

#include "core/str.h"

// "<select ...>" named field with an option per zone in file order ("GMT"
// last unless the file lists it), each shown as its name translated
// through the zones' dictionary for the language; an empty first option
// with the (translated) label when the label is not empty. The option of
// the current value is selected: the system setting named field when there
// is one, else page_value (the page's own value of that name). Names and
// labels are escaped, as the file can be uploaded.
str time_zone_select_html(const str& page_value, const str& field, const str& label, const str& language);
