// The XML answers of the web interface's "ajax.htm" requests of the web
// pages (the web console's and operator panel's state answers are in
// admin/web_client_state.h and admin/operator_panel.h, the long polls of
// the pages in admin/xml_polls.h, the agent-group panels in
// admin/acd_answers.h).
//
// Locking: every operation is called with main_mutex held.
#pragma once

#include <vector>

#include "core/str.h"

class http_session;

str ajax_verify_agents(const str& accounts, const str& domain);
str ajax_verify_extension(const str& extension, const str& domain);
str ajax_verify_service_flag(const str& service_flag, const str& domain);

str ajax_suggest_extensions(const str& typed, const str& domain);
str ajax_suggest_autoattendants(const str& typed, const str& domain);
str ajax_suggest_conferences(const str& typed, const str& domain);
str ajax_suggest_service_flags(const str& typed, const str& domain);
str ajax_suggest_ivr_nodes(const str& typed, const str& domain);
str ajax_suggest_speed_dials(const str& typed, const str& domain);
str ajax_suggest_address_book(const str& typed, const str& domain, const str& account);
str ajax_suggest_accounts(const str& typed, const str& domain, const str& account);

str ajax_get_user_id(const str& domain, const str& user);
str ajax_get_user_type(const str& domain, const str& user);

// How long a long poll waits at most (120000 ms; tests shorten it). The
// state answers (admin/web_client_state.h, admin/operator_panel.h) wait
// by it too.
extern int ajax_poll_wait_ms;
// The operations called so far, oldest first (at most the newest 1024):
// the name, then each argument after a "|".
extern std::vector<str> ajax_requests;
