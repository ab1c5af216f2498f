// One web login (administrator, domain administrator, user portal, user
// console, operator panel, CSTA application session), kept in the session
// map of web/web_sessions.h under its id.
//
// Rights: 0 administrator, 1 domain administrator, 2 user, 3 console user,
// 4 none (an empty record: a session made without rights has no rights). The page
// variables (config/page_variables.h) are read and written by the
// dispatcher, the page functions, the form actions, the CSTA server and the
// account operations.
//
// Locking: used with main_mutex held; the object behind notify is shared
// with other threads and guarded by notification_mutex.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/mutex.h"
#include "core/random.h"
#include "core/str.h"
#include "core/str_hash_map.h"
#include "core/time.h"
#include "core/timer.h"
#include "config/page_variables.h"

// What call-control code has posted for a web client since its last
// answer (kinds "extensions", "calls" and "orbit").
struct notification_content {
    str extensions;
    str calls;
    str orbit;
    bool changed = false;
    void clear() {
        changed = false;
        extensions = str();
        calls = str();
        orbit = str();
    }
};

// The web-client notification state of one session. The session holds it,
// and so does every request of the session held in a long poll: a request
// woken after its session expired still finds valid memory and sees
// session_gone. Every field is read and written under notification_mutex
// only.
struct session_notification {
    std::set<int> watched_accounts;   // whose changes the session receives
    rtimestamp last_answer;           // content is collected while it is under 180 s old
    notification_content notification;
    bool session_gone = false;        // set when the session leaves the session map
};

// Guards every session_notification and the list of held state requests
// (admin/state_changes.h). Taken after main_mutex, never before it.
extern mutex notification_mutex;

class http_session : public page_variables {
public:
    explicit http_session(int rights_word = 4) : page_variables(rights_word) {}

    str page;                          // the page last requested in this session
    std::map<str, str> filters;        // list filters of the page loops ("match")
    timeout expiry;                    // on http_thread_queue, ends the session
    // The web-client notification state (watched_accounts, last_answer,
    // notification), shared with the session's held requests; never null.
    // A copy of a session shares it: create_http_session gives the stored
    // session a state of its own.
    std::shared_ptr<session_notification> notify = std::make_shared<session_notification>();

    // Which counter the session's opening raised ("pac" or "http"); empty
    // when it was not counted, so its removal lowers nothing.
    str counted_as;
    // Changed with every arming of the expiry; a timer of an older arming
    // (or of an earlier session under the same id) removes nothing.
    unsigned expiry_serial = 0;

private:
    str form_token_value;

public:

    // The per-session secret that every posted form of the pages carries as
    // field "form_token": another site's page cannot know it, so its posts
    // act with nothing. Made on first use from the kernel random source;
    // renewed whenever the session moves to a new id (web_login.cpp).
    const str& form_token() {
        if (form_token_value.empty()) form_token_value = random_string(32);
        return form_token_value;
    }
    void renew_form_token() { form_token_value = random_string(32); }
};
