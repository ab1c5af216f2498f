// A web client of the state channel without a thread: a stored web session
// watching some accounts, whose last answer is now, with one held request
// in the list of admin/state_changes.h. What a post handed to it is read
// back as the pending content; woken() tells whether a post woke it.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "admin/state_changes.h"
#include "core/mutex.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

class web_client_watch {
public:
    web_client_watch(int domain, std::initializer_list<int> accounts) {
        static int serial = 0;
        id = str::format("watch%015d", ++serial);
        http_session prototype(2);
        http_session* s = create_http_session(prototype, id);
        state = s->notify;
        held = std::make_unique<held_state_request>(state, domain);
        mutex_holder h(notification_mutex);
        state->watched_accounts.insert(accounts.begin(), accounts.end());
        state->last_answer = rtimestamp(state_change_clock());
        held->insert_nolock();
    }
    ~web_client_watch() {
        {
            mutex_holder h(notification_mutex);
            held->remove_nolock();
        }
        remove_http_session(id);
    }
    web_client_watch(const web_client_watch&) = delete;
    web_client_watch& operator=(const web_client_watch&) = delete;

    std::string calls() const { return read([](const notification_content& n) { return n.calls; }); }
    std::string extensions() const { return read([](const notification_content& n) { return n.extensions; }); }
    std::string orbit() const { return read([](const notification_content& n) { return n.orbit; }); }
    bool changed() const {
        mutex_holder h(notification_mutex);
        return state->notification.changed;
    }
    // True when a post woke the request since the last call.
    bool woken() { return held->wait_ms(0); }
    void clear() {
        mutex_holder h(notification_mutex);
        state->notification.clear();
        while (held->wait_ms(0)) {
        }
    }

    str id;

private:
    template <class F>
    std::string read(F field) const {
        mutex_holder h(notification_mutex);
        return field(state->notification).to_string();
    }
    std::shared_ptr<session_notification> state;
    std::unique_ptr<held_state_request> held;
};
