// Agent groups: choosing the waiting call to offer and the agents to ring.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// The display addresses of the queue's callers still waiting ("init",
// "waiting" or "next"), in call-object order.
void acd_waiting_callers(std::vector<str>& out, int queue);
