// One web login (administrator, domain administrator, user portal, user
// console, operator panel, CSTA application session), kept in the session
// map of web/web_sessions.h under its id.
//
// Rights: 0 administrator, 1 domain administrator, 2 user, 3 console user,
// 4 none (an empty record: a session made without rights has no rights). The page
// variables are read and written by the dispatcher, the page functions, the
// form actions and the CSTA server.
//
// Locking: used with main_mutex held.
#pragma once

#include <map>
#include <vector>

#include "core/random.h"
#include "core/str.h"
#include "core/time.h"
#include "core/timer.h"

class http_session {
public:
    explicit http_session(int rights_word = 4) : rights(rights_word) {}

    int rights;
    str page;                          // the page last requested in this session
    std::map<str, str> variables;
    std::map<str, str> filters;        // list filters of the page loops ("match")
    timeout expiry;                    // on http_thread_queue, ends the session
    std::vector<str> watch;            // items watched by the XML interface
    rtimestamp last_poll, last_change; // the XML interface's state-change notification
    str notification;                  // its pending content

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

    // Empty when the variable is not set.
    str get_variable(const str& name) const {
        auto it = variables.find(name);
        return it == variables.end() ? str() : it->second;
    }
    void set_variable(const str& name, const str& value) { variables[name] = value; }
    void remove_variable(const str& name) { variables.erase(name); }
    bool has_variable(const str& name) const { return variables.count(name) != 0; }
};
