// The two panels of the agent-group pages that the browser refreshes
// through "ajax.htm": the group's current calls ("acd_calls") and its
// counters with the agent table ("acd_agents"). Each answer is kept per
// group for every session to share - the calls for 5 seconds, the counters
// for 60 - so that many browsers polling one group cost one computation per
// period. Entries are replaced when stale, never removed.
//
// Locking: main_mutex held by the caller (checked); the caches are used
// only under it and have no lock of their own.
#pragma once

#include <cstdint>

#include "core/str.h"

class http_session;

// The calls answer of the group (the account id of its queue, as the
// session's "queue" holds it): "<Calls>" with the escaped HTML rows of its
// current calls, the state shown by the words connected, ringing and
// waiting. Served from the cache while its entry has a rounded second left.
str ajax_acd_calls(int group, http_session& session, const str& connected, const str& ringing, const str& waiting);
// The counters answer of the group: RedirectWaiting, RedirectRinging,
// HangupWaiting, HangupRinging, UserInteraction and Agents, escaped. A
// computed answer leaves the statistics in the asking session's page
// variables; a cached one does not touch the session.
str ajax_acd_agents(int group, http_session& session);

// Entries in the two caches (the status dump lists them).
int ajax_acd_calls_count();
int ajax_acd_agents_count();

// The caches' clock (monotonic nanoseconds); tests put a fake here.
extern int64_t (*acd_answers_clock)();
