// Logging an agent into or out of one queue (which queues an agent belongs
// to is config/agent_membership.h; the forms for every queue of the domain
// are in agent_groups.h).
//
// Caller holds main_mutex.
#pragma once

#include "config/agent_membership.h"

// True when the agent is logged in afterwards (also when it already was);
// false when the queue's jump patterns do not let the agent in.
bool acd_agent_login(int agent, int queue);
// True when the agent was logged out; false when refused (not allowed, not
// logged in, or fewer than minstaff agents would stay).
bool acd_agent_logout(int agent, int queue);
