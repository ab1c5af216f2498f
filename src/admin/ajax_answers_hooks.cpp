// Stand-in for the XML answers of the web interface: writes down each operation and its arguments and answers a small XML naming them; the two long polls really wait.
#include "admin/ajax_answers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "core/xml.h"
#include "frame/main_mutex.h"
#include "web/http_session.h"

std::vector<str> ajax_requests;
int ajax_poll_wait_ms = 120000;

namespace {

// One long poll waiting for an instant message of its account.
struct im_waiter {
    int account = 0;
    bool done = false;
    std::string message;
};

// What the waiting threads share; plain std::string, never str, crosses
// between them. Taken after main_mutex.
std::mutex poll_mutex;
std::condition_variable poll_wake;
std::list<im_waiter*> im_waiters;
std::map<int, std::deque<std::string>> pending_ims;
std::map<int, unsigned> state_serials;

void write_down(const str& line) {
    if (ajax_requests.size() >= 1024) ajax_requests.erase(ajax_requests.begin(), ajax_requests.begin() + 512);
    ajax_requests.push_back(line);
}

// Writes the call down and answers <ResultSet op="name"><Arg>..</Arg>...</ResultSet>.
str answer(const char* name, std::initializer_list<str> args) {
    str line(name);
    str xml = str::format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ResultSet op=\"%s\">", name);
    for (const str& a : args) {
        line += "|";
        line += a;
        xml += "<Arg>";
        append_xml_escaped(xml, a);
        xml += "</Arg>";
    }
    xml += "</ResultSet>\r\n";
    write_down(line);
    return xml;
}

str number(int n) { return str::format("%d", n); }

// Runs the wait with main_mutex released (when this thread holds it).
template <class F>
void without_main_mutex(F wait) {
    bool held = main_mutex.held_by_this_thread();
    if (held) main_mutex.unlock();
    wait();
    if (held) main_mutex.lock();
}

}  // namespace

str ajax_verify_agents(const str& a, const str& d) { return answer("ajax_verify_agents", {a, d}); }
str ajax_verify_extension(const str& e, const str& d) { return answer("ajax_verify_extension", {e, d}); }
str ajax_verify_service_flag(const str& f, const str& d) { return answer("ajax_verify_service_flag", {f, d}); }

str ajax_suggest_extensions(const str& t, const str& d) { return answer("ajax_suggest_extensions", {t, d}); }
str ajax_suggest_autoattendants(const str& t, const str& d) { return answer("ajax_suggest_autoattendants", {t, d}); }
str ajax_suggest_conferences(const str& t, const str& d) { return answer("ajax_suggest_conferences", {t, d}); }
str ajax_suggest_service_flags(const str& t, const str& d) { return answer("ajax_suggest_service_flags", {t, d}); }
str ajax_suggest_ivr_nodes(const str& t, const str& d) { return answer("ajax_suggest_ivr_nodes", {t, d}); }
str ajax_suggest_speed_dials(const str& t, const str& d) { return answer("ajax_suggest_speed_dials", {t, d}); }
str ajax_suggest_address_book(const str& t, const str& d, const str& a) {
    return answer("ajax_suggest_address_book", {t, d, a});
}
str ajax_suggest_accounts(const str& t, const str& d, const str& a) { return answer("ajax_suggest_accounts", {t, d, a}); }

str ajax_acd_agents(int queue, http_session& s) { return answer("ajax_acd_agents", {number(queue), number(s.rights)}); }
str ajax_acd_calls(int queue, http_session& s, const str& f, const str& c, const str& r, const str& w) {
    return answer("ajax_acd_calls", {number(queue), number(s.rights), f, c, r, w});
}

str ajax_pac_users(int a, const str& d, const str& token) { return answer("ajax_pac_users", {number(a), d, token}); }
str ajax_pac_queue(int a, const str& d) { return answer("ajax_pac_queue", {number(a), d}); }
str ajax_pac_conferences(int a, const str& d) { return answer("ajax_pac_conferences", {number(a), d}); }
str ajax_pac_dnd(int a) { return answer("ajax_pac_dnd", {number(a)}); }
str ajax_pac_calls(int a, const str& d, const str& id) { return answer("ajax_pac_calls", {number(a), d, id}); }

str ajax_wac_calls(int account, const str& d, const str& id, const str& token) {
    str xml = answer("ajax_wac_calls", {number(account), d, id, token});
    if (token == "start") return xml;
    without_main_mutex([account] {
        std::unique_lock<std::mutex> lock(poll_mutex);
        unsigned serial = state_serials[account];
        poll_wake.wait_for(lock, std::chrono::milliseconds(ajax_poll_wait_ms),
                           [&] { return state_serials[account] != serial; });
    });
    return xml;
}

str ajax_wait_for_im(const str& d, int account) {
    write_down(str("ajax_wait_for_im|") + d + str::format("|%d", account));
    std::string message;
    bool got = false;
    without_main_mutex([&] {
        std::unique_lock<std::mutex> lock(poll_mutex);
        auto pending = pending_ims.find(account);
        if (pending != pending_ims.end() && !pending->second.empty()) {
            message = pending->second.front();
            pending->second.pop_front();
            got = true;
            return;
        }
        im_waiter me;
        me.account = account;
        im_waiters.push_back(&me);
        poll_wake.wait_for(lock, std::chrono::milliseconds(ajax_poll_wait_ms), [&] { return me.done; });
        im_waiters.remove(&me);
        got = me.done;
        message = me.message;
    });
    if (!got) return str();
    str xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ResultSet><Message>");
    append_xml_escaped(xml, str(message.data(), (int)message.size()));
    xml += "</Message></ResultSet>\r\n";
    return xml;
}

str ajax_get_user_id(const str& d, const str& u) { return answer("ajax_get_user_id", {d, u}); }
str ajax_get_user_type(const str& d, const str& u) { return answer("ajax_get_user_type", {d, u}); }
str ajax_call_list(const str& p, const str& d, const str& token) { return answer("ajax_call_list", {p, d, token}); }

void clear_notification_content(const str& session_id) { write_down(str("clear_notification_content|") + session_id); }

void post_web_instant_message(int account, const str& message) {
    write_down(str::format("post_web_instant_message|%d|", account) + message);
    std::string text = message.to_string();
    std::lock_guard<std::mutex> lock(poll_mutex);
    bool handed = false;
    for (im_waiter* w : im_waiters)
        if (w->account == account && !w->done) {
            w->done = true;
            w->message = text;
            handed = true;
        }
    if (!handed) {
        std::deque<std::string>& q = pending_ims[account];
        if (q.size() >= 16) q.pop_front();
        q.push_back(text);
    }
    poll_wake.notify_all();
}

void wake_state_change_polls(int account) {
    std::lock_guard<std::mutex> lock(poll_mutex);
    state_serials[account]++;
    poll_wake.notify_all();
}
