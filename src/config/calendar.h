// Calendar arithmetic of our own for the time zones and date formats
// (proleptic Gregorian, signed 64-bit day counts), so no conversion reads
// the host's zone database or environment. No state; any thread.
#pragma once

#include <cstdint>

bool leap_year(int64_t year);
// Days from 1970-01-01 to the civil date; a day beyond the month's length
// runs on into the next month.
int64_t days_from_civil(int64_t year, int month, int day);
// The civil date of a day count since 1970-01-01.
void civil_from_days(int64_t days, int64_t& year, int& month, int& day);
// Floor division of seconds into days, also before 1970.
int64_t days_of_seconds(int64_t seconds);
