// The web console's state answers ("waccalls"): the full answer of token
// "start" (the user, the watched extensions with their calls, forwarding
// and queue membership, the user's conferences and queues) and the partial
// answer of a held request, plus the element builders the operator panel
// shares and the fragments call-control code posts.
//
// Every stored value goes out through xml_escape; the first and last names
// through html_escape (character references for "<", ">", "&"), with line
// ends removed first, since the break html_escape writes is no XML.
//
// Locking: everything runs with main_mutex held; web_client_state_answer
// gives it up while a request is held (admin/state_changes.h).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// Account name (primary alias name) to account id, byte order.
typedef std::map<str, int> watch_map;

// "waccalls": the full answer for token "start" (which also replaces the
// session's watched accounts), else the partial answer after the wait;
// empty when the session does not exist.
str web_client_state_answer(int account, const str& domain, const str& session_id, const str& token);
// token: what the answer carries as "responseToken" (the session's form
// token); none when empty.
str full_state_answer(int account, const str& domain, const str& token);
// The partial answer of the session of that id, without waiting.
str partial_state_answer(int account, const str& domain, const str& session_id);

// The domain's extensions (other than account) whose names match one of the
// account's blank-separated patterns in the extension column setting and
// that may be watched by it.
void build_watch_map(int domain, int account, watch_map& map, const str& setting);
str me_xml(const str& domain, int account);
str calls_xml(const str& domain, const watch_map& map);
str extensions_xml(const str& domain, const watch_map& map, bool wrap);
str extension_xml_head(const str& name, const str& domain, int account, int extension_row);
str forward_xml(int extension_row);
str acd_membership_xml(const str& domain, const str& name);
str conferences_xml(const str& domain, int account);
str conference_participants_xml(int domain, int conference_account);
str queues_xml(const str& domain, int account);
void waiting_calls_xml(int queue_account, str& out);
str park_orbits_xml(const str& domain, const watch_map& map);
str call_xml(int cobj, int leg, int party_a, int party_b, const str& from, const str& to, const watch_map& map);

// The user part of an address column: the text before the first "@", of
// that the second ":"-separated word (runs of ":" count as one); empty for
// an address without a scheme.
str address_user_part(const str& address);
// A first or last name for an XML answer: line ends removed, then
// html_escape, with its "&nbsp;" written as the XML reference "&#160;".
str xml_name_text(const str& name);
// The pieces of a blank-separated column, each trimmed of blanks, tabs, CR
// and LF; empty pieces left out.
std::vector<str> blank_separated(const str& text);
