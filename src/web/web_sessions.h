// The web session map: every web login and CSTA application session under
// its id (20 characters of 0-9 and a-z, made by the creators), each ending
// by itself when nothing renewed it for setting session_timeout seconds
// (3600 when below 1), and the two counters of opened sessions.
//
// Callers hold main_mutex; the expiry runs on the http_thread_queue worker,
// which holds it too. Callers keep a session's id, not a pointer, across
// any release of main_mutex: the session may have expired meanwhile.
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"
#include "core/str_hash_map.h"
#include "web/http_session.h"

// The session of that id; null when there is none.
http_session* find_http_session(const str& id);
// Stores a copy of the prototype under the id (replacing a session of that
// id), picks its "langsel" from setting languages_web by its "lang", arms
// its expiry and returns the stored session.
http_session* create_http_session(const http_session& prototype, const str& id);
// Re-arms the expiry of the session of that id a full session_timeout from
// now; nothing when there is no such session.
void schedule_http_session_expiry(const str& id);
// The same with its own delay (at least 1 second): the short lives of
// anonymous, logged-out and operator-panel sessions.
void schedule_http_session_expiry_in(const str& id, int seconds);
// Ends the session of that id ("Remove http session %s"): lowers the
// counter its opening raised and erases it, with its timer. Nothing more
// when the id is unknown.
void remove_http_session(const str& id);
// A session id as log lines show it, "abcd...": whoever reads the log
// cannot take the session over.
str short_session_id(const str& id);

// Raises the operator-panel counter for a session of variable "type"
// "pac", else the other counter, and remembers it in the session.
void count_session_opened(http_session& session);
// Open operator-panel sessions, and the other counted sessions.
int pac_session_count();
int other_session_count();

// rights 0; false for null.
bool is_admin_session(const http_session* session);
// rights 0 or 1; false for null.
bool is_domain_admin_session(const http_session* session);

// Copies one request parameter into the variables; when it is absent,
// "skip" becomes "0", "registered" "all" and other names stay untouched.
void set_page_variable_from_request(const std::map<str, str>& parameters, str_hash_map& variables,
                                    const str& name);
// The first blank-separated word of the list equal to wanted, else the
// list's first word (empty for an empty list).
str select_list_entry(const str& list, const str& wanted);

// The seconds a session lives after its last renewal.
int session_timeout_seconds();

// The clock the expiry is armed by (monotonic nanoseconds); tests put a
// faked clock here.
extern int64_t (*session_clock)();
