// The XML answers of the web interface's "ajax.htm" requests of the web
// pages (the web console's and operator panel's state answers are in
// admin/web_client_state.h and admin/operator_panel.h).
//
// Locking: every operation is called with main_mutex held. The long poll
// ajax_wait_for_im releases main_mutex while it waits (wait_for_im of
// admin/state_changes.h), so the caller must not keep pointers to tables
// or sessions across it.
#pragma once

#include <vector>

#include "core/str.h"

class http_session;

str ajax_acd_agents(int queue, http_session& session);
str ajax_acd_calls(int queue, http_session& session, const str& f, const str& c, const str& r, const str& w);

// Waits (main_mutex released, wait_for_im of admin/state_changes.h) until
// an instant message for the account is posted or ajax_poll_wait_ms pass.
// The message's XML, or empty.
str ajax_wait_for_im(const str& domain, int account);

str ajax_call_list(const str& domain_parameter, const str& domain, const str& token);

// How long a long poll waits at most (120000 ms; tests shorten it). The
// state answers (admin/web_client_state.h, admin/operator_panel.h) wait
// by it too.
extern int ajax_poll_wait_ms;
// The operations called so far, oldest first (at most the newest 1024):
// the name, then each argument after a "|".
extern std::vector<str> ajax_requests;
