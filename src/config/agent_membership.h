// Which agent groups (queues) an agent belongs to: pure reads of the
// acds and users tables, asked by the queues, the phone buttons and the star
// codes alike (logging in and out is groups/agent_membership.h).
//
// Caller holds main_mutex.
#pragma once

// A blank-separated word of the queue's acds.agents resolves to the agent
// in the agent's domain (a disabled agent is never found).
bool acd_has_agent(int agent, int queue);
// acd_has_agent for some agent group of the agent's domain.
bool is_acd_agent(int agent);
