// The time-zone name an account lives in.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The extension's tz, else its domain's zone (get_domain_time_zone).
str get_user_time_zone(int account);
