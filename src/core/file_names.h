// Whether a file name from outside (a request, a form, a table cell) may be
// looked up below a directory of ours. No state; any thread.
#pragma once

#include "core/str.h"

// True when the name, trimmed of blanks, is not empty, does not begin with
// "/", "\" or ".", and holds no "..", no ":" (no drive or scheme), no
// backslash anywhere and no control byte (NUL included).
bool is_safe_file_name(const str& name);
