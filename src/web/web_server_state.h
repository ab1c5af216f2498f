// What the main loop and start-up need of the web server: the session count
// and the input-limit check of a connection (http_request itself is
// web/http_request.h; the stored files' registration, register_stored_files,
// is config/web_pages.h's).
//
// Locking: called with main_mutex held.
#pragma once

#include "config/web_pages.h"
#include "core/str.h"
#include "web/http_request.h"

// Number of open web sessions (web/web_sessions.cpp).
int http_session_count();

// Asked when a connection's input has grown beyond its limit: false when
// the "session" cookie of a request header that ends within the first
// 1048576 bytes names an administrator's session (the limit is then raised
// to max_tcp_length), true to refuse (also an administrator's input beyond
// max_tcp_length).
bool check_admin_session_cookie(http_request& request);
// Setting max_tcp_length as a limit: a positive 32-bit number, else its
// default 16777216.
unsigned max_tcp_length_limit(const str& setting);
// The session id of a "Cookie" header value: the first word of its
// parameter "session" (a quoted value unquoted); empty when absent.
str session_cookie_id(const str& cookie);
