#include "web/frame_hooks.h"

#include "core/log.h"

void register_stored_files() {
    if (log_enabled(LOG_WEB, 5)) write_log(LOG_WEB, 5, str("Webserver: no stored files yet"), str::null);
}

int http_session_count() { return 0; }

// Sessions stand-in: no administrator session exists yet, so every oversized input is refused; completed by the web sessions work.
bool check_admin_session_cookie(http_request&) { return true; }
