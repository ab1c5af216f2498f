// The HTML select lists with which the web pages choose a vendor dial plan
// and a ring tone.
//
// Caller holds main_mutex (settings, translations and the dial plans).
#pragma once

#include <functional>

#include "core/str.h"

// The value that a value reference (a table name and a column joined by
// ":", optionally after "var:") has for the page being drawn.
typedef std::function<str(const str& reference)> page_value_reader;

// "<select>" named after the reference's second ":"-separated word, an empty
// option with the label (when not empty) and one option per vendor dial
// plan in file order, the plan whose name is the reference's value marked
// selected. Texts on the dictionary page "dialplans.xml".
str dial_plan_select_list(const page_value_reader& page, const str& reference, const str& label,
                          const str& language);

// The same for the ring tones in name order, leaving out the intercom
// tones; named after the field, whose current value is the setting of that
// name when there is one, else the field read as a value reference. Texts
// on the dictionary page named by the setting ring_description.
str ringtone_select_list(const page_value_reader& page, const str& field, const str& label, const str& language);
