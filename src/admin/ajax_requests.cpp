// The "ajax.htm" requests of the web pages, the web client and the
// operator panel: the parameters read from the raw URI, the action table in
// its fixed order, and the long polls that wait with main_mutex released.
#include "admin/ajax_requests.h"

#include <map>

#include "admin/acd_answers.h"
#include "admin/ajax_answers.h"
#include "admin/editor_answers.h"
#include "admin/dialplan_test.h"
#include "admin/operator_panel.h"
#include "admin/state_changes.h"
#include "admin/suggestion_lists.h"
#include "admin/web_client_state.h"
#include "admin/xml_lookups.h"
#include "admin/xml_polls.h"
#include "core/log.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/constants.h"
#include "web/form_decoding.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/request_dispatch.h"
#include "web/web_sessions.h"

namespace {

// Long polls of each session now waiting (main_mutex guards it).
std::map<str, int> polls_waiting;
// A browser tab may hold two polls (messages and calls); more from one
// session only tie up connection threads.
constexpr int max_polls_per_session = 2;
// Polls held now by all sessions (main_mutex guards it). Each holds a
// connection thread for up to two minutes: eight threads stay free for
// pages, logins and the posts that end the polls.
int polls_held = 0;
constexpr int threads_kept_free = 8;

bool may_hold_another_poll() {
    return polls_held < get_setting(s_http_threads).to_int() - threads_kept_free;
}

// The AJAX parameters of a raw URI: items after the first "?" split at
// "&", the name before the first "=", the value after the first run of
// "=" decoded (a raw "=" left in it becomes ":").
std::map<str, str> ajax_parameters(const str& raw_uri) {
    std::map<str, str> p;
    int q = raw_uri.find("?");
    if (q < 0) return p;
    str rest = raw_uri.substr(q + 1);
    int n = rest.length(), start = 0;
    while (start <= n) {
        int end = start;
        while (end < n && rest.at(end) != '&') end++;
        if (end > start) {
            str item = rest.substr(start, end - start);
            int eq = item.find("=");
            str name = eq < 0 ? item : item.left(eq);
            str value;
            if (eq >= 0) {
                int v = eq;
                while (v < item.length() && item.at(v) == '=') v++;
                value = url_decode_to_lines(item.substr(v));
            }
            if (!name.empty()) p[name] = value;
        }
        start = end + 1;
    }
    return p;
}

str param(const std::map<str, str>& p, const char* name) {
    auto it = p.find(str(name));
    return it == p.end() ? str() : it->second;
}

void send_xml(http_request& r, const str& xml) { r.send_status(200, c_ok, str("text/xml"), xml); }

// "paccalls" and "waccalls" only while the console is plainly enabled.
bool console_refused(http_request& r) {
    if (get_setting(s_web_console_disabled) == "false") return false;
    r.send_status(503, c_service_unavailable, str("text/xml"),
                  str("PBX is running in a problem finding mode. Please contact the PBX administrator for detials"));
    return true;
}

// Which channel a long poll waits on: a newer poll of a session ends the
// session's older polls of the same channel when its share is full.
enum class poll_channel { state, message, calls };

// Runs a long poll unless the session already holds its share of them or
// the connection threads are nearly all held (then the answer without
// waiting). The count is kept by session id, as the session may expire
// while the poll waits. A full share means, as a rule, the polls of a page
// the browser has left (a held poll does not notice the closed
// connection): those of the same channel are woken and answer now, and
// the new poll is held. Only where none of that channel waits (a page that
// holds more polls than its share) is the new one answered at once, empty.
// A poll a newer one ended does not use up what is pending for the
// session (its held request is marked superseded when it is woken).
template <class F, class G>
void long_poll(http_request& r, poll_channel channel, F poll, G at_once) {
    str id = r.session_id;
    if (polls_waiting[id] >= max_polls_per_session) {
        int woken = channel == poll_channel::state     ? wake_held_state_requests(id)
                    : channel == poll_channel::message ? wake_message_waits(id)
                                                       : 0;
        if (woken == 0) {
            send_xml(r, str());
            return;
        }
        if (log_enabled(LOG_WEB, 5))
            write_log(LOG_WEB, 5, str::format("A newer poll of the session ended %d held before it", woken),
                      str::null);
    }
    if (!may_hold_another_poll()) {
        if (log_enabled(LOG_WEB, 4))
            write_log(LOG_WEB, 4, str::format("%d requests held: answering at once", polls_held), str::null);
        send_xml(r, at_once());
        return;
    }
    polls_waiting[id]++;
    polls_held++;
    str xml = poll();
    polls_held--;
    if (--polls_waiting[id] <= 0) polls_waiting.erase(id);
    send_xml(r, xml);
}

}  // namespace

constinit installed<void(http_request&, request_values&, const str&)> csta_over_ajax_handler(
    [](http_request&, request_values&, const str&) {});

// Kept in step with the chain below (tests/webpages/unused_commands_test.cpp
// compares them).
std::vector<const char*> ajax_action_names() {
    return {"verify_agents", "verify_extension", "verify_service_flag", "search_suggest", "acd_agents",
            "acd_calls",     "pacusers",         "pacqueue",            "pacconf",        "pacdnd",
            "paccalls",      "waccalls",         "csta",                "sendim",         "wait_for_im",
            "get_user_id",   "get_user_type",    "call_list",           "dialplan_test",  "load_template",
            "load_translation"};
}

void handle_ajax_request(http_request& r, request_values& v) {
    http_session* s = r.current_session();
    if (!s) return;
    std::map<str, str> p = ajax_parameters(v.raw_uri);
    str action = param(p, "action");
    str domain = s->get_variable(str("domain"));
    int account = s->get_variable(str("id")).to_int();
    int queue = s->get_variable(str("queue")).to_int();
    int rights = s->rights;
    str session_id = r.session_id;

    // A browser that has not logged in may only fetch the login page's
    // translations.
    if (rights == 4 && action != "load_translation") return;

    if (action == "verify_agents") {
        send_xml(r, verify_agents_xml(param(p, "accounts"), domain));
    } else if (action == "verify_extension") {
        send_xml(r, verify_extension_xml(param(p, "extension"), domain));
    } else if (action == "verify_service_flag") {
        send_xml(r, verify_service_flag_xml(param(p, "service_flag"), domain));
    } else if (action == "search_suggest") {
        str id = s->get_variable(str("id"));
        if (!param(p, "extension").empty()) send_xml(r, suggest_extensions(param(p, "extension"), domain));
        else if (!param(p, "autoattendant").empty())
            send_xml(r, suggest_attendants(param(p, "autoattendant"), domain));
        else if (!param(p, "conference").empty())
            send_xml(r, suggest_conferences(param(p, "conference"), domain));
        else if (!param(p, "serviceflag").empty())
            send_xml(r, suggest_service_flags(param(p, "serviceflag"), domain));
        else if (!param(p, "ivr").empty()) send_xml(r, suggest_ivr_nodes(param(p, "ivr"), domain));
        else if (!param(p, "speed").empty()) send_xml(r, suggest_speed_codes(param(p, "speed"), domain));
        else if (!param(p, "adrbook").empty())
            send_xml(r, suggest_address_book(param(p, "adrbook"), domain, id));
        else if (!param(p, "accounts").empty()) send_xml(r, suggest_accounts(param(p, "accounts"), domain, id));
    } else if (action == "acd_agents") {
        if (queue == 0) return;
        send_xml(r, ajax_acd_agents(queue, *s));
        schedule_http_session_expiry(session_id);
    } else if (action == "acd_calls") {
        if (queue == 0) return;
        send_xml(r, ajax_acd_calls(queue, *s, param(p, "c"), param(p, "r"), param(p, "w")));
        schedule_http_session_expiry(session_id);
    } else if (action == "pacusers") {
        send_xml(r, pacusers_answer(account, domain, param(p, "token")));
    } else if (action == "pacqueue") {
        send_xml(r, pacqueue_answer(account, domain));
    } else if (action == "pacconf") {
        send_xml(r, pacconf_answer(account, domain));
    } else if (action == "pacdnd") {
        str reason = cross_site_reason(v);
        if (!reason.empty()) {
            if (log_enabled(LOG_WEB, 2))
                write_log(LOG_WEB, 2,
                          str::format("Do-not-disturb toggle from %s refused (%s): nothing changed", r.peer_text(),
                                      reason),
                          str::null);
            send_xml(r, pacdnd_answer(0));
            return;
        }
        send_xml(r, pacdnd_answer(account));
    } else if (action == "paccalls" || action == "waccalls") {
        if (console_refused(r)) return;
        if (account == 0) {
            send_xml(r, str());
            return;
        }
        // What is pending for the session goes with the answer that carries
        // it (taken out as the answer is built): not with a refusal, and
        // the answer to a poll that a newer one ended only copies it.
        if (action == "paccalls") {
            long_poll(r, poll_channel::state, [&] { return paccalls_answer(account, domain, session_id); },
                      [&] { return paccalls_answer_now(account, domain, session_id); });
        } else {
            str token = param(p, "token");
            if (token == "start") send_xml(r, web_client_state_answer(account, domain, session_id, token));
            else
                long_poll(r, poll_channel::state,
                          [&] { return web_client_state_answer(account, domain, session_id, token); },
                          [&] { return partial_state_answer(account, domain, session_id); });
        }
    } else if (action == "csta") {
        csta_over_ajax_handler(r, v, param(p, "cmd"));
    } else if (action == "sendim") {
        int target = find_user(domain.to_int(), param(p, "im_dest"), false);
        if (target == 0) return;
        post_instant_message(target, param(p, "im_msg"));
        send_xml(r, str());
    } else if (action == "wait_for_im") {
        if (account == 0) {
            send_xml(r, str());
            return;
        }
        long_poll(r, poll_channel::message, [&] { return im_answer(domain, account, session_id); },
                  [] { return im_result_set(str()); });
    } else if (action == "get_user_id") {
        send_xml(r, account_id_by_name(domain, param(p, "user")));
    } else if (action == "get_user_type") {
        send_xml(r, account_type_by_name(domain, param(p, "user")));
    } else if (action == "call_list") {
        str flag = param(p, "domain");
        long_poll(r, poll_channel::calls, [&] { return call_list_answer(flag, domain, param(p, "token"), rights); },
                  [&] { return call_list_answer_now(flag, domain, rights); });
    } else if (action == "dialplan_test") {
        send_xml(r, dialplan_test_answer(domain, param(p, "dialplan"), param(p, "input"), rights));
    } else if (action == "load_template") {
        send_xml(r, template_text_answer(param(p, "domain").to_int(), param(p, "user").to_int(), param(p, "page"),
                                         param(p, "default") == "true", rights));
    } else if (action == "load_translation") {
        send_xml(r, translation_text_answer(param(p, "page"), param(p, "default") == "true", param(p, "lang"), rights));
    }
}
