// The operator panel's XML answers: "pacusers" (the user and the watched
// extensions with their calls and agent groups), "paccalls" (the same after
// a long poll), "pacqueue" (followed agent groups), "pacconf" (followed
// conference rooms) and "pacdnd" (toggles the user's do-not-disturb).
// Each is one upper-case "ResultSet" document.
//
// Every stored value goes out through xml_escape; first and last names as
// in the web console's answers (xml_name_text).
//
// Locking: called with main_mutex held; paccalls_answer gives it up while
// the request is held (admin/state_changes.h).
#pragma once

#include "core/str.h"

str pacusers_answer(int account, const str& domain, const str& token);
// Fills the session's watched accounts once (when empty), waits for a state
// change, then answers as pacusers_answer with the session's form token.
str paccalls_answer(int account, const str& domain, const str& session_id);
// The same answer at once, for a request that may not be held.
str paccalls_answer_now(int account, const str& domain, const str& session_id);
str pac_calls_xml(const str& domain, const str& name);
str pac_call_xml(const str& type, int cobj, int domain, const str& name, bool display);
str pac_hunt_call_xml(int cobj, int domain, const str& name, bool display);
str pac_acd_call_xml(int cobj, int domain, const str& name, bool display);
str pac_agent_queues_xml(const str& domain, const str& name);

str pacqueue_answer(int account, const str& domain);
void pac_waiting_xml(int group_account, str& answer);
str pacconf_answer(int account, const str& domain);
str pac_conference_list_xml(int domain, int room);
str pacdnd_answer(int account);
