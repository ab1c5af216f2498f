// The XML answers of the web interface's "ajax.htm" requests (web pages,
// web client, operator panel), the pending content of the web-client
// sessions and the instant messages handed to waiting web clients.
//
// Locking: every operation is called with main_mutex held. The two
// long polls (ajax_wac_calls unless its token is "start", ajax_wait_for_im)
// release main_mutex while they wait, so the caller must not keep pointers
// to tables or sessions across them; the waiting itself is guarded by a
// mutex of its own, taken after main_mutex, never the other way.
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

str ajax_acd_agents(int queue, http_session& session);
str ajax_acd_calls(int queue, http_session& session, const str& f, const str& c, const str& r, const str& w);

str ajax_pac_users(int account, const str& domain, const str& token);
str ajax_pac_queue(int account, const str& domain);
str ajax_pac_conferences(int account, const str& domain);
str ajax_pac_dnd(int account);
str ajax_pac_calls(int account, const str& domain, const str& session_id);
// Unless the token is "start", waits first (main_mutex released) until a
// state change is posted for the account or ajax_poll_wait_ms pass.
str ajax_wac_calls(int account, const str& domain, const str& session_id, const str& token);
// Waits (main_mutex released) until an instant message for the account
// is posted or ajax_poll_wait_ms pass; a message posted while nobody
// waited is taken at once. The message's XML, or empty.
str ajax_wait_for_im(const str& domain, int account);

str ajax_get_user_id(const str& domain, const str& user);
str ajax_get_user_type(const str& domain, const str& user);
str ajax_call_list(const str& domain_parameter, const str& domain, const str& token);

// Empties the pending XML content of the web-client session of that id.
void clear_notification_content(const str& session_id);
// Hands the message to every web client waiting for the account and wakes
// it; kept for the next poll when nobody waits (the newest 16 per account).
void post_web_instant_message(int account, const str& message);
// Wakes the web-client polls waiting on the account's call state (called
// by post_state_change).
void wake_state_change_polls(int account);

// How long a long poll waits at most (120000 ms; tests shorten it).
extern int ajax_poll_wait_ms;
// The operations called so far, oldest first (at most the newest 1024):
// the name, then each argument after a "|".
extern std::vector<str> ajax_requests;
