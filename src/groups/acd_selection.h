// Agent groups: choosing the waiting call to offer and the agents to ring.
//
// Per queue one call at a time is offered (the call in "next" or
// "ringing"); the others wait in "waiting" in order of their entry into the
// queue. acd::next_stage (acd.h) rings the agents of one stage.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"
#include "groups/acd.h"

// The display addresses of the queue's callers still waiting ("init",
// "waiting" or "next"), in call-object order.
void acd_waiting_callers(std::vector<str>& out, int queue);

// Whether the agent (account `agent`, named `name` in the queue's lists) may
// be offered call object `cobj` of the queue whose acds row is `queue_row`;
// `recovery` is the queue's seconds of rest after an agent's last call. Each
// refusal is logged with its reason.
bool acd_agent_available(int cobj, int queue_row, const str& name, int agent, int recovery);

// The agents of the queue account's list (with escalation its escalation
// agents too) that are extensions and available for the call object.
acd_agent_set acd_available_agents(int cobj, int queue, int domain, bool escalation);

// Moves the agent to the end of the queue row's `usage` (most recently
// connected last) and saves the row.
void acd_mark_agent_used(int queue_row, int agent);

// The waiting call object of the queue account to offer next, 0 for none;
// `leave_out` (0 = none) is a call that is leaving and must not count.
int acd_next_call(int queue, int leave_out);

// Runs one ringing stage for acd_next_call(queue, leave_out), if any.
void acd_serve_next_call(int queue, int leave_out);

// The agents' account names joined by ", ".
str acd_agent_names(const acd_agent_set& agents);
