// Telephone numbers typed into web forms.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// A text of digits, an optional leading "+" and the separators "-", "(",
// ")", "/", "." and blank loses its separators and goes to the domain's
// global form (to_global_number); any other text comes back unchanged.
str normalize_phone_number(int domain, const str& text);

// A typed destination made a full address: unchanged when empty or holding
// '@'; name "@" host for 5 characters or fewer; else the address of the
// first account (domains in table order) whose global number the name is
// in that domain's form; else name "@" host.
str complete_address(const str& name, const str& host);
