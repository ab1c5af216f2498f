// Form values as the form parser stores them and the page engine reads them.
//
// No state; any thread.
#pragma once

#include <map>

#include "core/str.h"

// Enters the value, without blanks, TABs, CR and LF around it, under the
// lower-case name; an earlier value of that name is replaced.
void set_form_value(std::map<str, str>& fields, const str& name, const str& value);
