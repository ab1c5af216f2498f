#include "web/web_sessions.h"

#include <string_view>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"

namespace {

std::map<str, http_session> sessions;
int pac_sessions = 0;
int other_sessions = 0;
unsigned next_expiry_serial = 0;

// The expiry timer's callback: removes the session only while the timer
// that fired is still the session's current one.
void expire_http_session(const str& id, int serial) {
    auto it = sessions.find(id);
    if (it == sessions.end() || it->second.expiry_serial != (unsigned)serial) return;
    remove_http_session(id);
}

void arm_expiry(http_session& session, const str& id, int seconds) {
    session.expiry_serial = ++next_expiry_serial;
    if (session.expiry_serial == 0) session.expiry_serial = ++next_expiry_serial;
    rtimestamp due(session_clock() + rtimestamp::from_seconds(seconds).ns());
    session.expiry.start_at(http_thread_queue, due, callback(expire_http_session, id, (int)session.expiry_serial));
}

}  // namespace

int64_t (*session_clock)() = get_monotonic_time;

mutex notification_mutex;

int session_timeout_seconds() {
    int seconds = get_setting(s_session_timeout).to_int();
    return seconds < 1 ? 3600 : seconds;
}

http_session* find_http_session(const str& id) {
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : &it->second;
}

str select_list_entry(const str& list, const str& wanted) {
    std::string_view v = list.view(), w = wanted.view(), first;
    size_t i = 0;
    while (i < v.size()) {
        size_t end = v.find(' ', i);
        if (end == std::string_view::npos) end = v.size();
        std::string_view word = v.substr(i, end - i);
        i = end + 1;
        if (word.empty()) continue;
        if (first.empty()) first = word;
        if (word == w) return str::from(word);
    }
    return str::from(first);
}

http_session* create_http_session(const http_session& prototype, const str& id) {
    auto old = sessions.find(id);
    if (old != sessions.end()) remove_http_session(id);
    http_session& s = sessions[id];
    s.rights = prototype.rights;
    s.page = prototype.page;
    s.variables = prototype.variables;
    s.filters = prototype.filters;
    {
        // The prototype's state is copied, never shared: the held requests
        // of an earlier session under this id keep their own.
        mutex_holder h(notification_mutex);
        s.notify = std::make_shared<session_notification>(*prototype.notify);
        s.notify->session_gone = false;
    }
    s.variables[str("langsel")] = select_list_entry(get_setting(s_languages_web), s.get_variable(str("lang")));
    arm_expiry(s, id, session_timeout_seconds());
    return &s;
}

void schedule_http_session_expiry(const str& id) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    arm_expiry(it->second, id, session_timeout_seconds());
}

void schedule_http_session_expiry_in(const str& id, int seconds) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    arm_expiry(it->second, id, seconds < 1 ? 1 : seconds);
}

str short_session_id(const str& id) { return id.left(4) + str("..."); }

void remove_http_session(const str& id) {
    if (log_enabled(LOG_WEB, 8))
        write_log(LOG_WEB, 8, str::format("Remove http session %s", short_session_id(id)), str::null);
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    if (it->second.counted_as == "pac") {
        if (pac_sessions > 0) pac_sessions--;
    } else if (!it->second.counted_as.empty()) {
        if (other_sessions > 0) other_sessions--;
    }
    it->second.expiry.cancel();
    {
        // Requests of the session still held see it gone: posts skip them
        // and their answer is only its head and tail.
        mutex_holder h(notification_mutex);
        it->second.notify->session_gone = true;
    }
    sessions.erase(it);
}

void count_session_opened(http_session& session) {
    if (!session.counted_as.empty()) return;
    if (session.get_variable(str("type")) == "pac") {
        session.counted_as = "pac";
        pac_sessions++;
    } else {
        session.counted_as = "http";
        other_sessions++;
    }
}

int pac_session_count() { return pac_sessions; }
int other_session_count() { return other_sessions; }

int http_session_count() { return (int)sessions.size(); }

bool is_admin_session(const http_session* session) { return session && session->rights == 0; }

bool is_domain_admin_session(const http_session* session) {
    return session && (session->rights == 0 || session->rights == 1);
}

void set_page_variable_from_request(const std::map<str, str>& parameters, str_hash_map& variables,
                                    const str& name) {
    auto it = parameters.find(name);
    if (it != parameters.end()) variables[name] = it->second;
    else if (name == "skip") variables[name] = str("0");
    else if (name == "registered") variables[name] = str("all");
}

#include "web/http_request.h"

http_session* http_request::current_session() const {
    if (session_id.empty()) return nullptr;
    return find_http_session(session_id);
}
