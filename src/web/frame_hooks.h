// What the main loop and start-up need of the web server: the stored files,
// the session count and the input-limit check of a connection
// (http_request itself is web/http_request.h).
//
// Locking: called with main_mutex held.
#pragma once

#include "core/str.h"
#include "web/http_request.h"

// Fills the registry of stored files at start-up.
void register_stored_files();
// Number of open web sessions.
int http_session_count();

// Asked when a connection's input has grown beyond its limit: false when
// the request's "session" cookie names an administrator's session (the
// limit is then raised to max_tcp_length), true to refuse.
bool check_admin_session_cookie(http_request& request);
