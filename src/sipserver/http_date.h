// Dates in the RFC 1123 form that HTTP and SIP Date headers carry.
#pragma once

#include <cstdint>

#include "core/str.h"

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970 (UTC). The day
// has two digits, as the grammar of both protocols requires.
str format_http_date(int64_t seconds);
