// Form values as the page engine keeps them.
//
// No state; any thread.
#pragma once

#include <map>

#include "core/str.h"

// Enters the value, without blanks, TABs, CR and LF around it, under the
// lower-case name; an earlier value of that name is replaced.
void set_form_value(std::map<str, str>& fields, const str& name, const str& value);
