// What the account operations and the queue handler ask of agent login:
// logging an agent in and out of every queue of its domain, the journal of
// login periods (table login) with its do-not-disturb entries, the logout
// of agents who let a queued call ring out, and the removal of a scheduled
// conference.
//
// Locking: caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// Tries every agent group of the agent's domain (ascending account id);
// true when at least one of them accepted.
bool acd_agent_login_all(int account);
bool acd_agent_logout_all(int account);
// Journal of one agent in one queue: "login" opens a period unless one is
// open; any other action closes the open period with the reason (or, with
// no row at all, writes a closed one without start). Then drops the
// periods that ended before today's local midnight of the agent's domain,
// up to the first open one.
void acd_record_login_action(int agent, int queue, const str& reason, const str& action);
// The same for every agent group of the account's domain.
void acd_record_login_action_all(int account, const str& reason, const str& action);
// The queue's ring time-out ran out: unless the queue's logout is "false",
// the agents rung for the call (every leg but the caller's) are logged out
// of every queue of their domain.
void acd_logout_unanswering_agents(int cobj, int queue);
// Logs the account in to (true) or out of all its agent groups.
void acd_agent_set_login_all(int account, bool login);
// A change of the account's dnd column (value "false": off) is recorded as
// a log-in or log-out action of all its groups; other columns are not.
void acd_record_dnd_change(int account, const str& column, const str& value);
