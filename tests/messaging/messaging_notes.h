// The announcements messaging wrote down (messaging_requests), counted by
// their exact line, for the tests of the services that follow a call.
#pragma once

#include <string>

#include "core/str.h"
#include "messaging/account_events.h"

inline int count_notes(const std::string& note) {
    int n = 0;
    for (const str& s : messaging_requests)
        if (s.to_string() == note) n++;
    return n;
}
