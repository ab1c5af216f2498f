// The date texts of e-mails, web pages and call records. All take UTC
// seconds since 1970 as signed 64 bits (a moment before 1970 keeps its
// sign) and do their own calendar arithmetic. No state; any thread.
#pragma once

#include <cstdint>

#include "core/str.h"

// "Jan" ... "Dec" for 1 to 12; any other number gives "Dec".
str month_abbreviation(int month);
// "Sun" ... "Sat" for 1 = Sunday to 7; any other number gives "Sun".
str weekday_abbreviation(int weekday);
// RFC 5322 in UTC: "Thu, 01 Jan 1970 00:00:00 -0000".
str format_email_date(int64_t seconds);
// "Jan, 1 1970 00:00:00 GMT".
str format_gmt_date(int64_t seconds);
