// Length of the country code of a global number ("+" and E.164 digits).
#pragma once

#include "core/str.h"

// 0 when the number is shorter than 3 characters, does not begin with "+",
// or has no digit pair after "+"; otherwise the length (1, 2 or 3) of the
// country code as ITU-T E.164 assigns them, by the two digits after "+".
int country_code_length(const str& number);
