// How a browser gets a logged-in web session: the login form of
// "login.htm" (administrator, domain administrator, user, console), the
// logout pages, the anonymous session of a new browser, the restore of a
// remembered login, the administrator login of a trusted address and the
// operator-panel login. The request dispatcher (request_dispatch.cpp) calls
// these at its fixed steps.
//
// Every rise in rights moves the session to a new id, so an id handed out
// before the login (the anonymous session's) never becomes a logged-in
// session. Session ids show in log lines only by their first 4 characters.
//
// Caller holds main_mutex; the login form's wait after a wrong password and
// every redirect release it (the session is looked up again afterwards).
#pragma once

#include "core/str.h"

class http_request;
class http_session;
struct request_values;

// The start page of a rights word: "reg_index.htm", "dom_index.htm",
// "usr_index.htm", "usr_monitor.htm"; empty for 4 (and anything else).
str index_page_of_rights(int rights);

// "logout.htm" / "pac_logout.htm": answers with the page, then strips the
// request's session to rights 4 for 60 (operator panel: 5) seconds.
void handle_logout(http_request& r, request_values& v, bool operator_panel);
// A session of any rights asking for "login.htm": rights 4, every variable
// dropped but "langsel" and "wrong_password".
void reset_session_for_login(http_session& s);
// The login page and login form of a session at rights 4.
void handle_login_page(http_request& r, request_values& v);
// Whether the request posts the login form (to the root or "login.htm").
bool is_login_form_post(const request_values& v);
// "login.htm" asked for by a logged-in session: the page with the name of
// who is logged in and the way on to the start page; the session stays.
void serve_login_page_of_session(http_request& r, request_values& v);
// The page variables "account_number" (the primary name) and "account_name"
// (first and last name of an extension) of a user or console session's
// account, for the pages' header and greeting.
void set_account_page_variables(http_session& s);
// A new browser: an anonymous session (60 s) and the redirect to "login.htm".
void start_anonymous_session(http_request& r, request_values& v);
// The administrator login of a peer named by a line of pw_trusted; false
// when the peer is not trusted (the request goes on).
bool handle_trusted_address_login(http_request& r, request_values& v);
// A remembered login's cookie of a session that has gone: a good cookie
// makes a new session under the cookie's id and the page its index page.
void restore_session_from_cookie(http_request& r, request_values& v);
// "pac_login.htm": an operator-panel session (60 s) or the 404 page; a
// request that tries no login gets the login form.
void handle_operator_panel_login(http_request& r, request_values& v);

// The redirect every branch here sends: a location with control bytes is
// refused with 400 (and the connection closes); the session cookie goes
// out with "; HttpOnly; SameSite=Lax".
void send_login_redirect(http_request& r, const str& location, const str& cookie_value);
// The remembered-login cookie value: the four words in double quotes
// (session id, account, type word, digest), expires, path, and the domain
// of the host when it is a plain host name or address. Empty when the
// account holds bytes a cookie cannot carry (the caller sends the bare id).
str login_cookie_value(const str& id, const str& account, const str& type_word, const str& digest, const str& host);
// md5_hex of account ":" password ":" session id.
str login_cookie_digest(const str& account, const str& password, const str& id);
