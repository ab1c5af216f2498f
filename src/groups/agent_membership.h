// Which queues an agent belongs to, and logging an agent into or out of one
// queue (the forms for every queue of the domain are in agent_groups.h).
//
// Caller holds main_mutex.
#pragma once

// A blank-separated word of the queue's acds.agents resolves to the agent
// in the agent's domain (a disabled agent is never found).
bool acd_has_agent(int agent, int queue);
// acd_has_agent for some agent group of the agent's domain.
bool is_acd_agent(int agent);
// True when the agent is logged in afterwards (also when it already was);
// false when the queue's jump patterns do not let the agent in.
bool acd_agent_login(int agent, int queue);
// True when the agent was logged out; false when refused (not allowed, not
// logged in, or fewer than minstaff agents would stay).
bool acd_agent_logout(int agent, int queue);
