// Which queues an agent belongs to, and logging an agent into or out of one
// queue (the forms for every queue of the domain are in agent_groups.h).
//
// Caller holds main_mutex.
#pragma once

// The agent's name, or a name that resolves to the agent in the queue's
// domain, is one of the blank-separated words of the queue's acds.agents.
bool acd_has_agent(int agent, int queue);
// acd_has_agent for some agent group of the agent's domain.
bool is_acd_agent(int agent);
// True when the agent is logged into the queue afterwards.
bool acd_agent_login(int agent, int queue);
// True when the agent is logged out of the queue afterwards.
bool acd_agent_logout(int agent, int queue);
