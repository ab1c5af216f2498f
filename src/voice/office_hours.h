// An extension's office hours (hours_holiday, hours_sun .. hours_sat) as the
// service flags' weekly schedule reads them.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// True when the local time text (format_local_timestamp) lies outside the
// extension's office hours or on one of its holidays.
bool extension_outside_hours(int account, const str& local_time);
