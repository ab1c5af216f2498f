// The phone directory document of an ACD queue's current calls, for the
// phones named in acds.im.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// Empty when the queue has no call.
str acd_queue_directory(int domain, int queue);
// Requests written down, oldest first (at most the newest 1024).
extern std::vector<str> acd_directory_requests;
