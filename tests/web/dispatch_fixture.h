// Requests through the whole dispatcher on a connection without a socket:
// a scratch directory with the pages in "html/", one domain with two
// extensions, the pauses recorded instead of slept, the session clock
// faked, main_mutex held as the connection thread holds it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/main_mutex.h"
#include "security/hash_text.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_server_state.h"
#include "web/web_sessions.h"
#include "web_fixture.h"

namespace dispatch_test {

// Runs full request texts through a real http_request and parses the queued bytes into an answer
// that a test can inspect. SetUp fills the tables, adds one domain with two extensions, writes the
// pages and swaps the global hooks for clock, pause and lock bypass; TearDown undoes the hooks. A
// test builds its text with get or post, passes it to ask, then reads the returned answer together
// with closed and pauses. Since the hooks are global, a derived fixture runs this SetUp before its
// own changes and this TearDown after its own.
inline std::vector<int> pauses;
// Run in place of the pause (a session expiring meanwhile, ...).
inline void (*during_pause)() = nullptr;
// Notes the length and returns at once. The hook runs with main_mutex held, and the mutex is given
// back before the return; without a hook it is not touched.
inline void recording_sleeper(int seconds) {
    pauses.push_back(seconds);
    if (during_pause) {
        main_mutex.lock();
        during_pause();
        main_mutex.unlock();
    }
}

// In nanoseconds, so this is 5000 s. SetUp does not reset it: a test that moves it on leaves the
// later time to the next test, so compare differences, not absolute values.
inline int64_t fake_now = 5000000000000LL;
inline int64_t fake_clock() { return fake_now; }
// The cast comes before the multiplication because 3 s is already 3,000,000,000, more than a
// 32-bit int holds.
inline int64_t seconds(int n) { return (int64_t)n * 1000000000; }

// One answer of the output: its status line, header block and body.
struct answer {
    std::string status, header, body;
    // Stays true only for empty output, which tells "nothing was sent" from an answer whose fields
    // are empty.
    bool none = true;
    std::string field(const std::string& name) const {
        // The leading line end ties the name to the start of a line, so "Type" does not match
        // inside "Content-Type". Case and the single blank after the colon must match exactly; an
        // absent field and an empty one both give "".
        std::string key = "\r\n" + name + ": ";
        size_t p = header.find(key);
        if (p == std::string::npos) return std::string();
        p += key.size();
        return header.substr(p, header.find("\r\n", p) - p);
    }
    // The cookie's session id (the first word, quotes dropped).
    std::string cookie_id() const {
        std::string c = field("Set-Cookie");
        if (c.rfind("session=", 0) != 0) return std::string();
        // Drops the 8 characters of "session=": from session="abc"; path=/ this leaves "abc";
        // path=/ and the next steps cut it to abc.
        c = c.substr(8);
        if (!c.empty() && c[0] == '"') c = c.substr(1);
        return c.substr(0, c.find_first_of(" ;\""));
    }
};

inline answer parse_answer(const std::string& out) {
    answer a;
    if (out.empty()) return a;
    a.none = false;
    size_t end = out.find("\r\n\r\n");
    size_t line = out.find("\r\n");
    a.status = out.substr(0, line);
    // Keeps the line end before the first field and the one after the last, which field() needs as
    // marks. For "HTTP/1.1 200 Ok", "A: b" and a blank line, line is 15 and end is 21, so 8
    // characters are kept.
    a.header = out.substr(line, end == std::string::npos ? std::string::npos : end - line + 2);
    if (end != std::string::npos) a.body = out.substr(end + 4);
    return a;
}

class dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        session_clock = fake_clock;
        set_setting_raw(s_session_timeout, str("3600"));
        set_setting_raw(s_languages_web, str("en de"));
        set_setting_raw(s_pw_user, str("root"));
        // The setting holds the MD5 in hex, while a login request sends the plain "topsecret".
        set_setting_raw(s_pw_pass, md5_hex(str("topsecret")));
        set_setting_raw(s_pw_trusted, str());
        set_setting_raw(s_cookie_duration, str("86400"));
        home = web_test::add_domain("pbx.example", "domainpass1");
        alice = web_test::add_extension(home, "41", "alicepw");
        bob = web_test::add_extension(home, "42", "bobpw");
        // The flag belongs to the extension's row, which is reached through the "id" of bob's user
        // row. It makes bob differ from alice.
        extensions.set(users.get(bob, str("id")).to_int(), str("admin"), str("true"), false, false);
        // The path is relative and relies on dir, a member constructed before SetUp runs.
        std::filesystem::create_directory("html");
        for (const char* page : {"login.htm", "reg_index.htm", "dom_index.htm", "usr_index.htm", "usr_monitor.htm",
                                 "pac_user.htm", "pac_logout.htm", "pac_login.htm", "robots.txt", "style.css", "reg_users.htm"}) {
            std::ofstream f(std::string("html/") + page);
            // The body names its page, so a test can tell which one was served.
            f << "page " << page;
        }
        pauses.clear();
        during_pause = nullptr;
        saved_sleeper = slowdown_sleeper;
        slowdown_sleeper = recording_sleeper;
        old_bypass = lock_bypass;
        // Switched before the lock here and restored after the unlock in TearDown, so both calls
        // see the same value.
        lock_bypass = false;
        main_mutex.lock();
    }
    void TearDown() override {
        for (const str& id : made) remove_http_session(id);
        main_mutex.unlock();
        lock_bypass = old_bypass;
        slowdown_sleeper = saved_sleeper;
        session_clock = get_monotonic_time;
    }

    // A session of that rights word with those variables, under a fresh id.
    str make_session(int rights, std::vector<std::pair<const char*, std::string>> vars = {}) {
        http_session s(rights);
        for (auto& v : vars) s.set_variable(str(v.first), web_test::s(v.second));
        str id = random_string(20);
        create_http_session(s, id);
        made.push_back(id);
        return id;
    }
    str admin_session() { return make_session(0, {{"lang", "en"}, {"admin", "true"}}); }
    str user_session() {
        return make_session(2, {{"id", std::to_string(alice)}, {"domain", std::to_string(home)}});
    }

    // One request on a fresh connection from that peer; the answer queued.
    // The form token the session's pages carry ("form_token=..." for a body).
    static std::string token_of(const str& session) {
        // An unknown session gives an empty token, so token_field then yields "form_token=" with
        // no value.
        http_session* s = find_http_session(session);
        return s ? s->form_token().to_string() : std::string();
    }
    static std::string token_field(const str& session) { return "form_token=" + token_of(session); }

    // Feeds the text in a single on_input call. With keep set, the request stays alive and the
    // caller must delete it. A session id found in the answer's cookie goes into made, so that
    // TearDown also removes sessions opened by a login.
    answer ask(const std::string& request, http_request** keep = nullptr, const str& peer = str()) {
        http_request* r = new http_request(1, false);
        r->peer = ip_address(peer, 40000);
        r->on_input(web_test::s(request));
        answer a = parse_answer(r->detached_output.to_string());
        closed = r->close_after_send;
        std::string id = a.cookie_id();
        if (!id.empty()) made.push_back(web_test::s(id));
        if (keep) *keep = r;
        else delete r;
        return a;
    }
    static std::string get(const std::string& path, const std::string& cookie = std::string(),
                           const std::string& extra = std::string()) {
        std::string r = "GET " + path + " HTTP/1.1\r\nHost: pbx.example:8080\r\n";
        if (!cookie.empty()) r += "Cookie: session=" + cookie + "\r\n";
        // The blank line follows extra directly, so extra must consist of whole header lines, each
        // with its own line end.
        return r + extra + "\r\n";
    }
    static std::string post(const std::string& path, const std::string& body, const std::string& cookie = std::string(),
                            const std::string& extra = std::string()) {
        std::string r = "POST " + path + " HTTP/1.1\r\nHost: pbx.example:8080\r\n";
        if (!cookie.empty()) r += "Cookie: session=" + cookie + "\r\n";
        r += "Content-Type: application/x-www-form-urlencoded\r\n" + extra;
        return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    int home = 0, alice = 0, bob = 0;
    bool closed = false;
    std::vector<str> made;
    test_support::scratch_dir dir;
    bool old_bypass = true;
    void (*saved_sleeper)(int) = nullptr;
};

}  // namespace dispatch_test
