// Automatic callbacks waiting for an extension to become free.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// The extension has just become free: start the callbacks waiting for it.
void check_auto_callback(int account);
// Requests written down and not carried out, oldest first (at most the
// newest 1024).
extern std::vector<str> auto_callback_requests;
