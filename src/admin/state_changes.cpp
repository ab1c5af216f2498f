#include "admin/state_changes.h"

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "admin/web_client_state.h"
#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/xml.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/timer.h"
#include "core/main_mutex.h"
#include "sip/constants.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

// Pending content beyond this is not kept (a console left open without
// polling collects for 180 s at most, and not without bound).
const int max_pending_content = 4 << 20;

void sleep_for_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Newest first; guarded by notification_mutex.
std::list<held_state_request*> state_waiters;

// One request waiting for an instant message; guarded by im_mutex.
struct im_waiter {
    semaphore* wake;
    std::set<int> watched;
    str message;
    str session;
};
mutex im_mutex;
std::list<im_waiter> im_waiters;

// Gives main_mutex up for the duration of the wait when this thread holds
// it, and takes it back after.
class main_mutex_released {
public:
    main_mutex_released() : held(main_mutex.held_by_this_thread()) {
        if (held) main_mutex.unlock();
    }
    ~main_mutex_released() {
        if (held) main_mutex.lock();
    }
    main_mutex_released(const main_mutex_released&) = delete;
    main_mutex_released& operator=(const main_mutex_released&) = delete;

private:
    bool held;
};

}  // namespace

held_state_request::held_state_request(std::shared_ptr<session_notification> state, int domain)
    : state_(std::move(state)), domain_(domain) {}

held_state_request::~held_state_request() {
    if (!inserted) return;
    mutex_holder h(notification_mutex);
    remove_nolock();
}

void held_state_request::insert_nolock() {
    assert_locked(notification_mutex, "held_state_request::insert_nolock");
    if (inserted) return;
    state_waiters.push_front(this);
    place = state_waiters.begin();
    inserted = true;
}

void held_state_request::remove_nolock() {
    assert_locked(notification_mutex, "held_state_request::remove_nolock");
    if (!inserted) return;
    state_waiters.erase(place);
    inserted = false;
}

bool held_state_request::wait_ms(int ms) { return wake_.wait_ms((unsigned)(ms < 0 ? 0 : ms)) == 2; }

int64_t (*state_change_clock)() = get_monotonic_time;
void (*state_change_sleep_ms)(int ms) = sleep_for_ms;

str extension_state_xml(int account, const str& column) {
    static const char* const items[] = {"dnd", "cfa", "cfb", "cfn", "cfn_timeout", "REGISTER"};
    bool known = false;
    for (const char* item : items) known = known || column == item;
    if (!known) return str();
    std::map<str, int> one;
    one[get_user_name(account)] = account;
    return extensions_xml(users.get(account, str("domain")), one, false);
}

void set_notification_content(session_notification& state, const str& text, const str& kind) {
    assert_locked(notification_mutex, "set_notification_content");
    // Whole seconds since the last answer, cut, not rounded.
    if ((state_change_clock() - state.last_answer.ns()) / 1000000000 > 179) return;
    notification_content& n = state.notification;
    // Only a session that stopped polling reaches the bound.
    if (n.extensions.length() + n.calls.length() + n.orbit.length() + text.length() <= max_pending_content) {
        if (kind == "extensions") n.extensions += text;
        else if (kind == c_calls) n.calls += text;
        else if (kind == c_orbit) n.orbit += text;
    }
    n.changed = true;
}

namespace {

// The sessions that have had a full answer, with their domain: posts for
// them are kept between their polls too. Guarded by notification_mutex.
struct watching_state {
    std::weak_ptr<session_notification> state;
    int domain = 0;
};
std::map<session_notification*, watching_state> watching_states;

// Calls f with each listed session that watches the account in the
// domain; sessions gone leave the list on the way.
template <class F>
void for_each_watching(int account, int domain, F f) {
    for (auto it = watching_states.begin(); it != watching_states.end();) {
        std::shared_ptr<session_notification> state = it->second.state.lock();
        if (!state || state->session_gone) {
            it = watching_states.erase(it);
            continue;
        }
        if (it->second.domain == domain && state->watched_accounts.count(account)) f(*state);
        ++it;
    }
}

}  // namespace

void watch_session_nolock(const std::shared_ptr<session_notification>& state, int domain) {
    assert_locked(notification_mutex, "watch_session_nolock");
    if (!state) return;
    watching_states[state.get()] = watching_state{state, domain};
}

void post_state_change(int account, int domain, const str& text, const str& kind) {
    if (get_setting(s_web_console_disabled) == "true") return;
    // Logged, so the order against the other publications of a call state
    // (watchers, CSTA, TAPI) can be followed in one place.
    if (log_enabled(LOG_APP, 9))
        write_log(LOG_APP, 9, str::format("post_state_change %d %d %s %s", account, domain, kind, text), str::null);
    mutex_holder h(notification_mutex);
    // A session may hold two requests, or none just now: its content is
    // added once per post, and each of its requests is woken.
    std::set<session_notification*> filled;
    for_each_watching(account, domain, [&](session_notification& state) {
        set_notification_content(state, text, kind);
        filled.insert(&state);
    });
    for (held_state_request* w : state_waiters) {
        session_notification* state = w->state();
        if (state->session_gone || w->domain() != domain || !state->watched_accounts.count(account)) continue;
        if (filled.insert(state).second) set_notification_content(*state, text, kind);
        w->wake();
    }
}

bool state_change_wanted(int account, int domain) {
    if (log_enabled(LOG_APP, 9)) return true;
    mutex_holder h(notification_mutex);
    bool wanted = false;
    for_each_watching(account, domain, [&](session_notification&) { wanted = true; });
    if (wanted) return true;
    for (held_state_request* w : state_waiters) {
        session_notification* state = w->state();
        if (!state->session_gone && w->domain() == domain && state->watched_accounts.count(account)) return true;
    }
    return false;
}

void clear_notification_content(const str& session_id) {
    http_session* s = find_http_session(session_id);
    if (!s) return;
    mutex_holder h(notification_mutex);
    s->notify->notification.clear();
}

str partial_state_answer_nolock(session_notification* state, const str& token, bool take) {
    assert_locked(notification_mutex, "partial_state_answer");
    str out = str::format("<?xml version=\"1.0\"?>\r\n<resultSet><responseType>partial</responseType>"
                          "<responseToken>%s</responseToken>",
                          xml_escape(token));
    if (state && !state->session_gone) {
        notification_content& n = state->notification;
        if (n.changed) {
            if (!n.calls.empty()) out += str("<Calls>") + n.calls + str("</Calls>");
            if (!n.extensions.empty()) out += str("<Extensions>") + n.extensions + str("</Extensions>");
            if (!n.orbit.empty()) out += n.orbit;
            if (take) n.clear();
        }
        state->last_answer = rtimestamp(state_change_clock());
    }
    out += "</resultSet>\r\n";
    return out;
}

str wait_for_state_change(int timeout_ms, int domain, int account, const str& session_id) {
    (void)account;
    // The session is looked up while main_mutex still guards the map; from
    // here on only its shared state is used.
    http_session* s = find_http_session(session_id);
    std::shared_ptr<session_notification> state = s ? s->notify : nullptr;
    str token = s ? s->form_token() : str();
    int delay = random_number() % 500 + 500;
    main_mutex_released released;
    mutex_holder h(notification_mutex);
    if (!state || state->session_gone) {
        if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str("Warning: Monitoring without a session"), str::null);
        return str();
    }
    if (!state->notification.changed) {
        held_state_request held(state, domain);
        held.insert_nolock();
        int count = (int)state_waiters.size();
        notification_mutex.unlock();
        if (log_enabled(LOG_APP, 9))
            write_log(LOG_APP, 9, str::format("Web client: request held, %d held now", count), str::null);
        held.wait_ms(timeout_ms);
        state_change_sleep_ms(delay);
        notification_mutex.lock();
        str answer = partial_state_answer_nolock(state.get(), token, !held.superseded());
        held.remove_nolock();
        return answer;
    }
    notification_mutex.unlock();
    state_change_sleep_ms(delay);
    notification_mutex.lock();
    return partial_state_answer_nolock(state.get(), token);
}

int wake_held_state_requests(const str& session_id) {
    http_session* s = find_http_session(session_id);
    if (!s || !s->notify) return 0;
    mutex_holder h(notification_mutex);
    int woken = 0;
    for (held_state_request* w : state_waiters) {
        if (w->state() != s->notify.get()) continue;
        w->supersede();
        w->wake();
        woken++;
    }
    return woken;
}

int held_state_request_count() {
    mutex_holder h(notification_mutex);
    return (int)state_waiters.size();
}

void post_instant_message(int account, const str& text) {
    mutex_holder h(im_mutex);
    for (im_waiter& w : im_waiters) {
        if (!w.watched.count(account)) continue;
        w.message = text;
        w.wake->post();
    }
}

int wake_message_waits(const str& session_id) {
    if (session_id.empty()) return 0;
    mutex_holder h(im_mutex);
    int woken = 0;
    for (im_waiter& w : im_waiters) {
        if (w.session != session_id) continue;
        w.wake->post();
        woken++;
    }
    return woken;
}

str wait_for_im(int timeout_ms, int domain, int account, const str& session_id) {
    (void)domain;
    int delay = random_number() % 500 + 1000;
    main_mutex_released released;
    mutex_holder h(im_mutex);
    semaphore wake;
    im_waiters.push_front(im_waiter{&wake, std::set<int>{account}, str(), session_id});
    auto me = im_waiters.begin();
    im_mutex.unlock();
    wake.wait_ms((unsigned)(timeout_ms < 0 ? 0 : timeout_ms));
    state_change_sleep_ms(delay);
    im_mutex.lock();
    str message = me->message;
    im_waiters.erase(me);
    return message;
}

void post_extension_presence(int account, const str& column, const str& value) {
    if (setting_is_true(s_web_console_disabled)) return;
    str state = extension_state_xml(account, column);
    if (!state.empty()) post_state_change(account, get_user_domain(account), state, str("extensions"));
}

void post_registration_state(int account) {
    if (setting_is_true(s_web_console_disabled)) return;
    int domain = get_user_domain(account);
    // The extension's state text is built only for a console that watches
    // it: a burst of new contacts would otherwise build one each for nobody.
    if (!state_change_wanted(account, domain)) return;
    post_state_change(account, domain, extension_state_xml(account, str("REGISTER")), str("extensions"));
}
