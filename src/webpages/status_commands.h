// Helpers of the status and system page commands that tests and the
// about page share. No state; any thread.
#pragma once

#include <cstdint>

#include "core/str.h"

// "Mmm D YYYY HH:MM:SS" of UTC seconds since 1970 (the build date of a
// reproducible build).
str format_build_date(int64_t seconds);
// The build date of this program: SOURCE_DATE_EPOCH of the build when it
// was set, else the compiler's date and time.
str build_date_text();
// "%d%%" of available blocks in a file system; empty for zero blocks.
str file_system_use_text(uint64_t available, uint64_t total);
