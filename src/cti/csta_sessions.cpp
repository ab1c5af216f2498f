// CSTA application sessions (see csta_sessions.h).
#include "cti/csta_sessions.h"

#include <map>
#include <string>
#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "core/random.h"
#include "core/time.h"
#include "core/xml.h"
#include "cti/csta_messages.h"
#include "cti/csta_monitors.h"
#include "sipserver/access_list.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

// Ownership of a session is decided by comparing this text with "tcp_socket", so the stored value
// and the compared value both have to come from here. Key 42 is stored as "42".
str key_text(uint64_t key) { return str::from(std::to_string(key)); }

// Reverses key_text: "305" builds up as 3, 30, 305. Any other character among those read makes the
// whole result 0, so "12a" gives 0 and not 12, and empty text gives 0 too. Twenty digits are
// enough for the largest 64-bit key.
uint64_t key_of(const str& text) {
    uint64_t v = 0;
    for (int i = 0; i < text.length() && i < 20; i++) {
        unsigned c = text.at(i);
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The sessions each open connection started, so its close ends them
// without a walk through every web session. Ids of sessions that ended
// meanwhile are pruned at the connection's next start and at its close.
std::map<uint64_t, std::vector<str>> sessions_by_connection;

// Rebuilds the list from the ids that still exist and then adds the new one, so a connection that
// logs in again and again does not pile up ended sessions. The first session of a connection
// creates its map entry.
void note_connection_session(uint64_t key, const str& id) {
    std::vector<str>& ids = sessions_by_connection[key];
    std::vector<str> live;
    for (const str& s : ids)
        if (find_http_session(s)) live.push_back(s);
    live.push_back(id);
    ids.swap(live);
}

// A session id is a login credential: logs show only its start.
str logged_id(const str& id) { return id.length() > 4 ? id.left(4) + str("...") : id; }

// One value serves as the reason and as the error in the body. The invoke id is copied from the
// request header so that the client can match the error to its request.
void answer_error(const str& header, int& status, str& reason, str& answer, const char* value) {
    status = 500;
    reason = str(value);
    answer = csta_frame_message(csta_invoke_id(header), csta_error_response(reason));
}

}  // namespace

// The setting is both the upper bound and the default. With a maximum of 3600, "60" gives 60,
// "7200" gives 3600, and "-5" also gives 3600 because the minus sign is not a digit.
int csta_session_duration(const str& requested) {
    int maximum = get_setting(s_nat_tcp).to_int();
    str t = requested.trim(str::lws);
    // Nine digits at most keep the value within a 32-bit int: 999999999 still fits, while a
    // ten-digit number might not. Longer texts count as unreadable and get the maximum.
    bool number = !t.empty() && t.length() <= 9;
    for (int i = 0; number && i < t.length(); i++) number = t.at(i) >= '0' && t.at(i) <= '9';
    // Zero, negative or unreadable durations would end the session at once.
    int duration = number ? t.to_int() : 0;
    if (duration <= 0 || duration > maximum) duration = maximum;
    return duration;
}

// Reads the login out of the nested elements, checks it against the extension's "web_pass"
// setting, then creates a web session bound to this connection's key. connection_session changes
// only on success. A second login on the same connection does not end the first session: that one
// stays in the map until it is stopped, expires or the connection closes, but the connection's
// requests are then judged by the new one.
void csta_start_application_session(const str& header, const str& content, int& status, str& reason, str& answer,
                                    str& connection_session, uint64_t connection_key, const str& peer_address) {
    str invoke = csta_invoke_id(header);
    str application, user, password, domain_text, cleanup, version, duration_text;
    // The login is accepted only at applicationInfo, applicationSpecificInfo, SessionLoginInfo, in
    // that nesting. The same elements elsewhere are ignored, which leaves user empty and makes the
    // login fail. When an element is repeated, the later value wins.
    for (const csta_child& c : csta_children(content)) {
        if (c.name.equals_nocase("applicationInfo")) {
            for (const csta_child& a : csta_children(c.raw)) {
                if (a.name.equals_nocase("applicationID")) application = a.value;
                else if (a.name.equals_nocase("applicationSpecificInfo")) {
                    for (const csta_child& s : csta_children(a.raw)) {
                        if (!s.name.equals_nocase("SessionLoginInfo")) continue;
                        for (const csta_child& l : csta_children(s.raw)) {
                            if (l.name.equals_nocase("userName")) user = l.value;
                            else if (l.name.equals_nocase("password")) password = l.value;
                            else if (l.name.equals_nocase("domain")) domain_text = l.value;
                            else if (l.name.equals_nocase("sessionCleanupDelay")) cleanup = l.value;
                        }
                    }
                }
            }
        } else if (c.name.equals_nocase("requestedProtocolVersions")) {
            for (const csta_child& v : csta_children(c.raw))
                if (v.name.equals_nocase("protocolVersion")) version = v.value;
        } else if (c.name.equals_nocase("requestedSessionDuration")) {
            duration_text = c.value;
        }
    }
    // The password is left out of this line and of the failure line below; keep it so when adding
    // fields.
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("CSTA: StartApplicaitonSession Request from %s@%s, App id=%s, invoke id=%s, timeout=%s",
                              user, domain_text, application, invoke, duration_text),
                  str::null);
    // Each lookup depends on the one before: an unknown domain gives account 0, and account 0
    // gives an empty expected password, which the check below rejects.
    int domain = find_domain(domain_text);
    int account = domain ? find_user(domain, user, false) : 0;
    str expected = account ? get_extension_setting(account, str("web_pass")) : str();
    // Without the test for an empty expected password, an unknown user or an extension with no
    // "web_pass" could log in by sending an empty password.
    bool ok = !user.empty() && !expected.empty() && password == expected;
    // Logins count like SIP, HTTP and LDAP logins, so guessing gets the
    // address blocked.
    if (!peer_address.empty()) report_authentication_result(rtimestamp::now(), peer_address, ok, str("csta"));
    if (!ok) {
        write_log(LOG_APP, 5,
                  str::format("CSTA: StartApplicaitonSession Request failed for %s@%s, App id=%s, invoke id=%s, "
                              "timeout=%s",
                              user, domain_text, application, invoke, duration_text),
                  str::null);
        // An unknown domain, an unknown user and a wrong password all get this same value, so the
        // answer does not tell the client which part was wrong.
        answer_error(header, status, reason, answer, "serverResourcesBusy");
        return;
    }
    // A taken id would replace another login's session.
    str id;
    for (int i = 0; i < 100; i++) {
        id = random_string(20);
        if (!find_http_session(id)) break;
    }
    http_session prototype(2);
    prototype.set_variable(str("id"), id);
    prototype.set_variable(str("domain"), str::format("%d", domain));
    prototype.set_variable(str("login_name"), user);
    // Ties the session to its connection: csta_live_session, csta_send_to_session and
    // csta_connection_closed all go by this variable.
    prototype.set_variable(str("tcp_socket"), key_text(connection_key));
    // The granted duration is used for the expiry and is also reported in the answer, so a client
    // that asked for more than the maximum learns when it really has to renew.
    int duration = csta_session_duration(duration_text);
    create_http_session(prototype, id);
    schedule_http_session_expiry_in(id, duration);
    connection_session = id;
    // Without this entry the close of the connection would not find the session, which would then
    // live on with its monitors until it expired.
    note_connection_session(connection_key, id);
    answer = csta_frame_message(
        invoke, str::format("%s<StartApplicationSessionPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\"><sessionID>%s</sessionID>"
                            "<actualProtocolVersion>%s</actualProtocolVersion><actualSessionDuration>%d"
                            "</actualSessionDuration></StartApplicationSessionPosResponse>",
                            csta_answer_declaration, csta_namespace_session, csta_namespace_xsi, id,
                            csta_namespace_ed4, duration));
}

// The session is the one named in the body. An unknown, empty or already ended id still gets the
// positive answer, because csta_remove_session merely logs it. The connection keeps its stored id,
// but csta_live_session no longer finds that session and treats the connection as having none.
void csta_stop_application_session(const str& header, const str& content, int&, str&, str& answer) {
    str id;
    for (const csta_child& c : csta_children(content))
        if (c.name.equals_nocase("sessionID")) id = c.value;
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("CSTA: StopApplicaitonSession Request from invoke id=%s, session id%s",
                              csta_invoke_id(header), logged_id(id)),
                  str::null);
    csta_remove_session(id);
    answer = csta_frame_message(csta_invoke_id(header),
                                str::format("%s<StopApplicationSessionPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\" />",
                                            csta_answer_declaration, csta_namespace_session, csta_namespace_xsi));
}

// Renews the session named in the body. A request without requestedSessionDuration gets the
// maximum, not the duration granted earlier.
void csta_reset_application_session_timer(const str& header, const str& content, int& status, str& reason,
                                          str& answer) {
    str id, duration_text;
    for (const csta_child& c : csta_children(content)) {
        if (c.name.equals_nocase("sessionID")) id = c.value;
        else if (c.name.equals_nocase("requestedSessionDuration")) duration_text = c.value;
    }
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("CSTA: ResetApplicationSessionTimer Request from invoke id=%s, session id=%s",
                              csta_invoke_id(header), logged_id(id)),
                  str::null);
    // Checked before scheduling, so a session that has already ended cannot be renewed; the client
    // has to start a new one.
    if (id.empty() || !find_http_session(id)) {
        answer_error(header, status, reason, answer, "invalidSessionID");
        return;
    }
    int duration = csta_session_duration(duration_text);
    schedule_http_session_expiry_in(id, duration);
    answer = csta_frame_message(
        csta_invoke_id(header),
        str::format("%s<ResetApplicationSessionTimerPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\"><actualSessionDuration>%d"
                    "</actualSessionDuration></ResetApplicationSessionTimerPosResponse>",
                    csta_answer_declaration, csta_namespace_session, csta_namespace_xsi, duration));
}

void csta_remove_session(const str& id) {
    if (log_enabled(LOG_WEB, 8)) write_log(LOG_WEB, 8, str::format("CSTA: Remove HTTP session %s", logged_id(id)), str::null);
    // Comes before the existence check on purpose: a session that has already expired may still
    // have monitors, and the early return below would leave them behind.
    csta_remove_session_monitors(id);
    if (id.empty() || !find_http_session(id)) {
        if (log_enabled(LOG_APP, 8)) write_log(LOG_APP, 8, str::format("CSTA: Invalid session id=%s", logged_id(id)), str::null);
        return;
    }
    remove_http_session(id);
}

// Ends the sessions noted for this connection. A connection that never started one has no entry
// and returns at once.
void csta_connection_closed(uint64_t connection_key) {
    auto it = sessions_by_connection.find(connection_key);
    if (it == sessions_by_connection.end()) return;
    std::vector<str> ids;
    // The list is moved out and the map entry erased before any session is removed, so the loop
    // works on its own copy and does not depend on the map.
    ids.swap(it->second);
    sessions_by_connection.erase(it);
    for (const str& id : ids) {
        // Sessions that expired or were stopped before the close come back null and are skipped.
        http_session* s = find_http_session(id);
        // Only a session of this connection: a web login never has its key.
        if (s && s->get_variable(str("tcp_socket")) == key_text(connection_key)) csta_remove_session(id);
    }
}

void csta_send_to_session(const str& id, const str& frame) {
    http_session* s = id.empty() ? nullptr : find_http_session(id);
    if (!s) {
        // The frame's header holds binary bytes: the log shows its XML.
        write_log(LOG_APP, 5, str::format("CSTA: Invalid or no session to send event %s", frame.substr(8)), str::null);
        return;
    }
    // A "tcp_socket" text that is empty or not a number gives key 0, and the frame is then dropped
    // without a log line.
    uint64_t key = key_of(s->get_variable(str("tcp_socket")));
    if (key > 0) post_to_connection(key, frame);
}

// Returns the given id unchanged or an empty text, so callers need only test for empty. The key
// comparison rejects an id whose session was started on another connection, even though that
// session is live.
str csta_live_session(const str& connection_session, uint64_t connection_key) {
    if (connection_session.empty()) return str();
    http_session* s = find_http_session(connection_session);
    if (!s || s->get_variable(str("tcp_socket")) != key_text(connection_key)) return str();
    return connection_session;
}

int csta_session_domain(const str& connection_session, uint64_t connection_key) {
    if (csta_live_session(connection_session, connection_key).empty()) return 0;
    // The second lookup cannot return null: csta_live_session has just found this id, and
    // main_mutex is held throughout. The variable was written as a decimal number at login.
    return find_http_session(connection_session)->get_variable(str("domain")).to_int();
}

// True leaves answer untouched for the handler to fill. False means the refusal is already in
// answer, and the caller must not run the handler.
bool csta_request_permitted(const str& name, const str& connection_session, uint64_t connection_key,
                            const str& header, str& answer) {
    // StartApplicationSession has to be here, or no connection could ever obtain its first
    // session. A request added to the table in csta_requests.cpp needs a live session unless it is
    // listed here as well.
    static const char* const open_requests[] = {"StartApplicationSession", "StopApplicationSession",
                                                "ResetApplicationSessionTimer", "GetSwitchingFunctionCaps",
                                                "GetCSTAFeatures",
                                                // Not offered at all: answered like an unknown name.
                                                "DirectedPickupCall"};
    for (const char* n : open_requests)
        if (name.equals_nocase(n)) return true;
    if (!csta_live_session(connection_session, connection_key).empty()) return true;
    write_log(LOG_APP, 5, str::format("CSTA: Permission denied for %s", name), str::null);
    answer = csta_frame_message(csta_invoke_id(header), csta_error_response(str("privilegeViolationOnSpecifiedDevice")));
    return false;
}
