// An agent's membership of one agent group, for the agent feature codes:
// whether the account is an agent at all, whether it is logged in to a
// group, and logging it in or out of that one group.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// True when the account is logged in to at least one agent group.
bool is_acd_agent(int account);
// True when the account is logged in to the agent group (an acds account).
bool acd_has_agent(int account, int group);
// Log the account in to / out of the agent group; true when it was done.
bool acd_agent_login(int account, int group);
bool acd_agent_logout(int account, int group);
