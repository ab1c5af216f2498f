// The page and file servers: which names are expanded and how each kind is
// sent, the refused page and the next one, 304 revalidation, the logo, the
// streamed disk files, and the dispatcher that reaches them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "web/brand.h"
#include "config/process_options.h"
#include "config/stored_form.h"
#include "config/web_pages.h"
#include "sipserver/access_list.h"
#include "web/web_server_state.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

str s(const std::string& t) { return str(t.data(), (int)t.size()); }

// Registers plain text as a built-in file. The text is copied, scrambled in place and handed over
// with its length, since web_pages holds its files in scrambled form. The static vector owns the
// buffers, so the bytes outlive the call and the test, and growing the vector moves only the
// owning pointers. The extra byte is not counted in the length, so an empty text is registered
// with length 0.
void store(const std::string& name, const std::string& plain) {
    static std::vector<std::unique_ptr<unsigned char[]>> buffers;
    static std::vector<std::string> names;
    buffers.push_back(std::make_unique<unsigned char[]>(plain.size() + 1));
    memcpy(buffers.back().get(), plain.data(), plain.size());
    stored_form::scramble(buffers.back().get(), plain.size());
    names.push_back(name);
    web_pages::register_file(names.back().c_str(), buffers.back().get(), (int32_t)plain.size());
}

// Keeps the blank line, so the last header still ends in a line break and a search for
// "Content-Type: text/css\r\n" finds it in last place too.
std::string header_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
// Gives an empty string when the header has no end; otherwise skips the four characters of the
// blank line.
std::string body_of(const std::string& answer) {
    size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : answer.substr(p + 4);
}

// Fixture whose single request object answers file after file, as one kept connection would. Tests
// call serve_file or serve_disk_file on it and collect the answer with take before the next call.
// The override directory and the logo setting are global, so SetUp and TearDown both put them in a
// known state.
class page_serving : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        saved_dir = http_override_directory;
        http_override_directory = str("html/");
        set_setting_raw(s_app_logo, str());
    }
    void TearDown() override {
        http_override_directory = saved_dir;
        set_setting_raw(s_app_logo, str());
        // Runs after each test, though a single test creates this session. Doing it here also
        // covers a test that ends early.
        remove_http_session(str("pagesessionpagesessio"));
    }
    // Copies the collected output and then empties it. Leaving the old text in place would let a
    // later expectation match an earlier answer.
    std::string take(http_request& r) {
        std::string o = r.detached_output.to_string();
        r.detached_output = str();
        return o;
    }
    // Declared first, so it is destroyed last, after the log and the request.
    test_support::scratch_dir dir;
    test_support::marked_log log{true};
    str saved_dir;
    http_request r{1, false};
    std::string server = std::string("Server: PBX/") + version_text + " (Linux)\r\n";
};

}  // namespace

// Serves the same content under many names, so the name alone accounts for the differences. Pages
// go by the word after the first dot: a.txt.css is text/plain, and a.htmx is no page because the
// whole word has to match. Scripts differ: a.min.js is one although "min" follows the first dot,
// and a.js.gz is not.
TEST_F(page_serving, the_extension_word_decides_how_a_file_is_sent) {
    const std::string build = build_time_text().to_string();
    const struct {
        const char* name;
        const char* type;
        bool expanded;
    } cases[] = {
        {"ps/a.htm", "text/html", true},
        {"ps/a.html", "text/html", true},
        {"ps/a.htm.bak", "text/html", true},   // the word after the first dot
        {"ps/a.txt", "text/plain", true},
        {"ps/a.xml", "text/xml", true},
        {"ps/a.txt.css", "text/plain", true},
        {"ps/a.js", "application/x-javascript", true},
        {"ps/a.csv", "application/csv;charset=utf-8'", true},
        {"ps/a.min.js", "application/x-javascript", true},
        {"ps/a.css", "text/css", false},
        {"ps/a.gif", "image/gif", false},
        {"ps/a.js.gz", "application/octet-stream", false},
        {"ps/a.htmx", "application/octet-stream", false},
        {"ps/a", "application/octet-stream", false},
    };
    // Tells the two ways of sending apart. Expanded, the whole comment vanishes and "xy" is left;
    // sent as stored, all 24 characters arrive.
    const std::string content = "x<!-- {ssi version} -->y";
    for (const auto& c : cases) {
        store(c.name, content);
        EXPECT_TRUE(r.serve_file(str(c.name), str()));
        std::string answer = take(r);
        std::string head = header_of(answer);
        // Searching backwards from position 0 can match at the very start alone, so a result of 0
        // means the answer begins with this text.
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << c.name;
        EXPECT_NE(head.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos) << c.name << head;
        // An expanded page can differ from one request to the next, so it must forbid caching and
        // give no date that a browser could ask about later.
        if (c.expanded) {
            EXPECT_EQ(body_of(answer), "xy") << c.name;
            EXPECT_NE(head.find("Cache-Control: no-cache\r\nCache-Control: no-store\r\n"), std::string::npos) << c.name;
            EXPECT_EQ(head.find("Last-Modified"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(body_of(answer), content) << c.name;
            // These files have no time stamp of their own, so the build time is given as their
            // date.
            EXPECT_NE(head.find("Last-Modified: " + build + "\r\nCache-Control: public\r\n"), std::string::npos)
                << c.name << head;
        }
    }
}

// Compares the complete answer, which also fixes the order of the headers, and then asks for the
// same file again with different dates.
TEST_F(page_serving, static_file_answer_and_its_revalidation) {
    store("ps/r.css", "body{}");
    const std::string build = build_time_text().to_string();
    EXPECT_TRUE(r.serve_file(str("ps/r.css"), str()));
    std::string date = http_time_text(0).to_string();
    EXPECT_EQ(take(r), "HTTP/1.1 200 Ok\r\nDate: " + date + "\r\n" + server +
                           "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\nLast-Modified: " + build +
                           "\r\nCache-Control: public\r\nContent-Type: text/css\r\nContent-Length: 6\r\n\r\nbody{}");
    // The short answer ends at the blank line: no body, no Content-Length and no repeated date.
    const std::string not_modified =
        "HTTP/1.1 304 Not Modified\r\nDate: " + date + "\r\n" + server + "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n\r\n";
    // The header is compared word by word, not as a whole. Leading blanks do not matter, and text
    // after a further blank is ignored, as in " ; length=6". A semicolon glued to the last word
    // makes it "GMT;", a different word, so the file is sent again. An empty header never matches.
    const struct {
        std::string if_modified_since;
        bool not_modified;
    } cases[] = {
        {build, true},
        {build + " ; length=6", true},   // only five words are compared
        {build.substr(0, build.size() - 3) + "GMT;", false},
        {"  " + build, true},
        {build.substr(0, build.size() - 3) + "UTC", false},
        {"", false},
        {"Mon, 01 Jan 2024 10:00:00 GMT", false},
    };
    for (const auto& c : cases) {
        r.serve_file(str("ps/r.css"), s(c.if_modified_since));
        std::string answer = take(r);
        if (c.not_modified) EXPECT_EQ(answer, not_modified) << c.if_modified_since;
        else EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok", 0), 0u) << c.if_modified_since;
    }
    // An edited copy's time stamp is its last-modified text.
    int row = webpages.create_row(false);
    // A row in webpages goes before the registered file of the same name. Its date differs from
    // the build time, so the 304 below can come only from the row's own timestamp.
    webpages.set(row, str("name"), str("ps/r.css"), false, false);
    webpages.set(row, str("content"), str("p{}"), false, false);
    webpages.set(row, str("timestamp"), str("Tue, 02 Jan 2024 10:00:00 GMT"), false, false);
    r.serve_file(str("ps/r.css"), str("Tue, 02 Jan 2024 10:00:00 GMT"));
    EXPECT_EQ(take(r), not_modified);
    // Without a date the edited copy is sent whole and announces the row's timestamp, which the
    // browser can then send back.
    r.serve_file(str("ps/r.css"), str());
    EXPECT_NE(take(r).find("Last-Modified: Tue, 02 Jan 2024 10:00:00 GMT\r\n"), std::string::npos);
    // A page is never revalidated.
    store("ps/r.htm", "page");
    // Uses the very date that gave a 304 for the style sheet, so the full answer is due to the
    // kind of file.
    r.serve_file(str("ps/r.htm"), s(build));
    EXPECT_EQ(take(r).rfind("HTTP/1.1 200 Ok", 0), 0u);
}

// Checks that a refusal leaves nothing behind in the request. The session made with 2 passes the
// user check and fails the admin check, so the same object is first refused twice and then has to
// deliver a page normally.
TEST_F(page_serving, a_refused_page_then_an_allowed_one_on_the_same_connection) {
    http_session user(2);
    create_http_session(user, str("pagesessionpagesessio"));
    r.session_id = str("pagesessionpagesessio");
    // Text stands on both sides of the command, so the test can tell a refusal that drops the
    // whole page from one that merely stops at the command.
    store("ps/admin.htm", "<p>before</p><!-- {ssi permission admin} --><p>secret</p>");
    store("ps/admin.js", "var a;{ssi permission admin}var secret;");
    store("ps/user.htm", "{ssi allow css gif}<!-- {ssi permission user} --><p>yours</p>");
    for (const char* name : {"ps/admin.htm", "ps/admin.js"}) {
        // A refused file still counts as served, because an answer was produced. False is the
        // result for a missing file.
        EXPECT_TRUE(r.serve_file(str(name), str()));
        std::string answer = take(r);
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Permission Denied\r\n", 0), 0u) << name << answer;
        EXPECT_NE(answer.find("Please log in with the appropriate permissions"), std::string::npos) << name;
        EXPECT_EQ(answer.find("secret"), std::string::npos) << name;
        // The text in front of the command was already expanded when the check failed. It must be
        // thrown away, or it would reach the browser ahead of the refusal.
        EXPECT_EQ(answer.find("before"), std::string::npos) << name;
    }
    EXPECT_TRUE(r.serve_file(str("ps/user.htm"), str()));
    std::string answer = take(r);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << answer;
    // Both commands leave nothing in the output, the bare one as well as the one inside a comment.
    EXPECT_EQ(body_of(answer), "<p>yours</p>");
    // The allow command keeps its words in the session under "allow", where a later request can
    // read them.
    EXPECT_EQ(find_http_session(str("pagesessionpagesessio"))->get_variable(str("allow")).to_string(), "css gif");
    // The status has to be back at 200 after the two refusals; a leftover 403 would spoil this
    // answer.
    EXPECT_EQ(r.status, 200u);
    // Without a session no command runs: the page is sent whole.
    r.session_id = str();
    r.serve_file(str("ps/admin.htm"), str());
    EXPECT_NE(take(r).find("<p>before</p><p>secret</p>"), std::string::npos);
    EXPECT_GE(log.count("Need a session"), 1);
}

// A request for a missing file takes away the failure recorded for its address. The lists are
// global, so they are cleared before counting and again afterwards.
TEST_F(page_serving, a_missing_file_is_404_and_still_a_good_request_of_the_peer) {
    const str peer((byte)192, (byte)0, (byte)2, (byte)9);
    clear_bw_lists();
    report_authentication_result(rtimestamp::now(), peer, false, str("http"));
    // Without a recorded failure the count of 0 below would prove nothing, so the test stops here
    // if there is none.
    ASSERT_EQ(authentication_failures_size(), 1);
    r.peer.address = peer;
    EXPECT_FALSE(r.serve_file(str("ps/none.htm"), str()));
    std::string answer = take(r);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_NE(answer.find("File ps/none.htm not found"), std::string::npos);
    EXPECT_EQ(authentication_failures_size(), 0);
    clear_bw_lists();
    // An empty file is missing too.
    store("ps/empty.css", "");
    EXPECT_FALSE(r.serve_file(str("ps/empty.css"), str()));
}

// The name img/l11.gif is answered from the logo setting. A readable file gives both the bytes and
// the type, so mylogo.bmp is sent as image/bmp although the request says gif. An unreadable one
// falls back to the built-in logo with one log line; an empty setting does so silently.
TEST_F(page_serving, the_logo_from_the_setting_or_built_in) {
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
    // the file is served.
    std::ofstream("mylogo.bmp", std::ios::binary) << "BMlogo";
    const struct {
        const char* setting;
        std::string type;
        std::string body;
        bool logged;
    } cases[] = {
        {"", "image/gif", get_default_logo().to_string(), false},
        {"nofile.gif", "image/gif", get_default_logo().to_string(), true},
        {"mylogo.bmp", "image/bmp", "BMlogo", false},
    };
    for (const auto& c : cases) {
        // A fresh log for each case keeps the count from including lines of the case before.
        test_support::marked_log marks(true);
        set_setting_raw(s_app_logo, str(c.setting));
        EXPECT_TRUE(r.serve_file(str("img/l11.gif"), str()));
        std::string answer = take(r);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << c.setting;
        EXPECT_NE(header_of(answer).find("Content-Type: " + c.type + "\r\n"), std::string::npos) << c.setting;
        EXPECT_EQ(body_of(answer), c.body) << c.setting;
        // An empty built-in logo would make the comparison above succeed without showing anything.
        EXPECT_FALSE(c.body.empty());
        EXPECT_EQ(marks.count(std::string("Webserver: Could not read file ") + c.setting), c.logged ? 1 : 0);
    }
}

// serve_disk_file writes just the header and leaves the file open; the body comes from repeated
// calls of next_file_chunk. With chunks of 30000 bytes, 70001 bytes arrive as 30000, 30000 and
// 10001.
TEST_F(page_serving, disk_files_are_announced_and_streamed_in_chunks) {
    std::string data(70001, 'd');
    // The letters repeat every 26 bytes, and 30000 leaves a remainder of 22, so the second chunk
    // starts with 'w' instead of 'a'. A chunk sent twice or out of order therefore shows in the
    // comparison.
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)('a' + i % 26);
    std::ofstream("big.txt", std::ios::binary) << data;
    EXPECT_TRUE(r.serve_disk_file(str("big.txt"), str("text/plain")));
    EXPECT_EQ(take(r), "HTTP/1.1 200 Ok\r\nDate: " + http_time_text(0).to_string() + "\r\nContent-Length: 70001\r\n" +
                           server + "Content-Type: text/plain\r\n\r\n");
    EXPECT_EQ(log.count("HTTP Request big.txt"), 1);
    EXPECT_FALSE(r.close_after_send);
    std::string streamed;
    std::vector<int> sizes;
    // An empty chunk marks the end. The limit of 10 rounds keeps the test from hanging if that end
    // never comes.
    for (int i = 0; i < 10; i++) {
        str chunk = r.next_file_chunk();
        if (chunk.empty()) break;
        sizes.push_back(chunk.length());
        streamed += chunk.to_string();
    }
    EXPECT_EQ(sizes, (std::vector<int>{30000, 30000, 10001}));
    EXPECT_EQ(streamed, data);
    EXPECT_EQ(r.file, -1);

    // Nothing is sent for what cannot be streamed: a missing file, a
    // directory, a FIFO (which must not hold the thread in open()).
    mkdir("adir", 0755);
    // If the FIFO could not be made, its case would merely repeat the missing file, so the test
    // stops.
    ASSERT_EQ(mkfifo("afifo", 0600), 0);
    for (const char* path : {"missing.txt", "adir", "afifo"}) {
        EXPECT_FALSE(r.serve_disk_file(str(path), str("text/plain"))) << path;
        // Nothing has been written when serving fails, so the caller is still free to send its own
        // answer.
        EXPECT_EQ(take(r), "") << path;
        EXPECT_EQ(r.file, -1) << path;
    }
}

// Sends complete requests through on_input and checks which server answers. What matters is the
// path, the session named by the cookie and whether that session is logged in.
TEST_F(page_serving, the_dispatcher_reaches_both_servers) {
    register_stored_files();
    store("ps/q.css", "q{}");
    mkdir("tftp", 0755);
    std::ofstream("tftp/phone.cfg", std::ios::binary) << "config";
    // Lies next to the tftp directory, so a path that climbs out of it would hit a real file and
    // its content would show in the answer.
    std::ofstream("secret.txt", std::ios::binary) << "SECRET-CONTENT";
    // The redirects' pause is not slept here.
    void (*saved_sleeper)(int) = slowdown_sleeper;
    // A lambda without captures converts to the plain function pointer needed here. The checks
    // below do not end the test early, so the old pointer is restored on the last line.
    slowdown_sleeper = [](int) {};
    const str admin("pagesessionadminxxxx"), anonymous("pagesessionanonxxxxx");
    create_http_session(http_session(0), admin);
    // The session made with 4 exists but is not logged in, which is a different case from sending
    // no cookie at all.
    create_http_session(http_session(4), anonymous);
    const struct {
        const char* request;
        const char* cookie;   // session id, or "" for none
        const char* status_line;
        const char* body_part;
    } cases[] = {
        // Files below tftp/ come from the disk before any session handling.
        {"GET /tftp/phone.cfg HTTP/1.1\r\n", "", "HTTP/1.1 200 Ok", "config"},
        {"GET /tftp/../secret.txt HTTP/1.1\r\n", "", "HTTP/1.1 404 Not Found", "not found"},
        {"GET /tftp/%2e%2e/secret.txt HTTP/1.1\r\n", "", "HTTP/1.1 404 Not Found", "not found"},
        {"GET /tftp/none.cfg HTTP/1.1\r\n", "", "HTTP/1.1 404 Not Found", "not found"},
        // Without a session everything else is the way to the login page.
        {"GET / HTTP/1.1\r\n", "", "HTTP/1.1 302 Moved Temporarily", "login.htm"},
        {"GET /ps/q.css?x=1 HTTP/1.1\r\n", "", "HTTP/1.1 302 Moved Temporarily", "login.htm"},
        {"GET /../secret.txt HTTP/1.1\r\n", "", "HTTP/1.1 302 Moved Temporarily", "login.htm"},
        {"POST /login.htm HTTP/1.1\r\nContent-Length: 0\r\n", "", "HTTP/1.1 302 Moved Temporarily", "login.htm"},
        // A session not logged in gets the stored login page.
        {"GET / HTTP/1.1\r\n", "pagesessionanonxxxxx", "HTTP/1.1 200 Ok", "login_password"},
        {"GET /login.htm HTTP/1.1\r\n", "pagesessionanonxxxxx", "HTTP/1.1 200 Ok", "login_password"},
        // A logged-in session gets stored files by their name.
        {"GET /ps/q.css HTTP/1.1\r\n", "pagesessionadminxxxx", "HTTP/1.1 200 Ok", "q{}"},
        {"GET /ps/q.css?x=1 HTTP/1.1\r\n", "pagesessionadminxxxx", "HTTP/1.1 200 Ok", "q{}"},
        {"GET /../secret.txt HTTP/1.1\r\n", "pagesessionadminxxxx", "HTTP/1.1 404 Not Found", "not found"},
    };
    for (const auto& c : cases) {
        // A new request for each case, so no session id or open file is carried over.
        http_request q(1, false);
        std::string request = c.request;
        if (*c.cookie) request += std::string("Cookie: session=") + c.cookie + "\r\n";
        q.on_input(s(request + "\r\n"));
        std::string out = q.detached_output.to_string();
        EXPECT_EQ(out.rfind(std::string(c.status_line) + "\r\n", 0), 0u) << c.request << out.substr(0, 200);
        // A disk file's body follows from the connection thread.
        std::string body = body_of(out);
        // An open file means that just the header has been collected. The six bytes of "config"
        // fit in the first chunk, so one call is enough.
        if (q.file >= 0) body += q.next_file_chunk().to_string();
        EXPECT_NE(body.find(c.body_part), std::string::npos) << c.request;
        EXPECT_EQ(body.find("SECRET-CONTENT"), std::string::npos) << c.request;
        // The anonymous sessions made on the way end with the test.
        size_t cookie = out.find("Set-Cookie: session=");
        // "Set-Cookie: session=" is 20 characters long and the id after it is cut as 20 more.
        if (cookie != std::string::npos) remove_http_session(s(out.substr(cookie + 20, 20)));
    }
    // A stored file in a subdirectory is answered before any session
    // handling, as stored and with its last-modified text.
    http_request q(1, false);
    // The date sent equals the file's own, which gave a 304 through serve_file. On this path the
    // full answer is expected all the same.
    q.on_input(str::format("GET /ps/q.css HTTP/1.1\r\nCookie: session=%s\r\nIf-Modified-Since: %s\r\n\r\n", admin,
                           build_time_text()));
    std::string stored = q.detached_output.to_string();
    EXPECT_EQ(stored.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u);
    EXPECT_NE(stored.find("\r\nLast-Modified: " + build_time_text().to_string() + "\r\n"), std::string::npos);
    for (const str& id : {admin, anonymous}) remove_http_session(id);
    slowdown_sleeper = saved_sleeper;
}
