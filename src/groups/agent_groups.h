// What the account operations ask of the agent groups and the scheduled
// conferences: logging an agent in and out of every queue of its domain,
// the do-not-disturb entries of the login journal, and the removal of a
// scheduled conference.
//
// A reduced form until group calling is built: no queue accepts a login or
// logout yet (the result is false), and the journal requests are only
// written down in groups_requests; delete_scheduled_conference removes the
// row.
//
// Locking: caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// Requests written down and not carried out, oldest first (at most the
// newest 1024).
extern std::vector<str> groups_requests;

// True when at least one queue of the agent's domain accepted.
bool acd_agent_login_all(int account);
bool acd_agent_logout_all(int account);
// Records the action ("login" or "logout") with the reason ("dnd") in the
// login journal of every agent group of the account's domain.
void acd_record_login_action_all(int account, const str& reason, const str& action);
