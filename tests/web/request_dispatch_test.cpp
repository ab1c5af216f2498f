// The request dispatcher: the request values, the fixed order of steps, the
// logged-in page path, the preamble's report of other peers, and the
// refusals (cross-site forms, other methods, requests left unanswered).
#include "web/request_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dispatch_fixture.h"
#include "config/table.h"
#include "sipserver/access_list.h"
#include "web/web_server_state.h"

using dispatch_test::answer;
using web_test::s;

namespace {

// This empty subclass gives the tests below a suite name of their own; the set-up and the shared
// state come from the base, which the SOAP tests derive from too.
class dispatch : public dispatch_test::dispatcher {};

TEST_F(dispatch, request_values_are_read_once_from_the_request) {
    // The header values are awkward on purpose: the content type has capitals and a blank before
    // its semicolon, and the session cookie comes second, in quotes, with blanks inside. The
    // expected values show that the type is lower-cased and cut at the semicolon while the raw
    // form is kept, that the quotes are dropped, and that the session id is the first word of the
    // cookie value.
    request_values v = read_request_values(
        s("POST /dir/page.htm?a=1&b=2 HTTP/1.1\r\nHost: h\r\nContent-Type: Multipart/Form-Data ; boundary=xy\r\n"
          "Cookie: other=1; session=\"abcdefghij0123456789 41 user d1g\"\r\nUser-Agent: phone/1\r\n\r\n"));
    EXPECT_EQ(v.method.to_string(), "POST");
    EXPECT_EQ(v.first_word.to_string(), "POST");
    EXPECT_EQ(v.raw_uri.to_string(), "/dir/page.htm?a=1&b=2");
    // Three values come from one URI: page_name loses only the leading slash and keeps the query,
    // path loses the query too, and directory is what stands before the slash in path.
    EXPECT_EQ(v.page_name.to_string(), "dir/page.htm?a=1&b=2");
    EXPECT_EQ(v.path.to_string(), "dir/page.htm");
    EXPECT_EQ(v.directory.to_string(), "dir");
    EXPECT_EQ(v.content_type.to_string(), "multipart/form-data");
    EXPECT_EQ(v.content_type_raw.to_string(), "Multipart/Form-Data ; boundary=xy");
    EXPECT_EQ(v.cookie_value.to_string(), "abcdefghij0123456789 41 user d1g");
    EXPECT_EQ(v.session_id.to_string(), "abcdefghij0123456789");
    EXPECT_EQ(v.user_agent.to_string(), "phone/1");

    // A body field replaces a query field of the same name.
    request_values p = read_request_values(s(post("/f.htm?a=query&q=1", "a=body&b=2")));
    // The parameters are checked after this separate call. The query a=query&q=1 and the body
    // a=body&b=2 merge into three names, a=body, q=1 and b=2, so a field found on one side only
    // survives.
    fill_request_parameters(p);
    EXPECT_EQ(p.parameters[str("a")].to_string(), "body");
    EXPECT_EQ(p.parameters[str("q")].to_string(), "1");
    EXPECT_EQ(p.parameters[str("b")].to_string(), "2");

    // Colons inside brackets belong to an IPv6 address, so only a colon after the closing bracket
    // starts a port: "[::1]:8080" gives "[::1]". An opening bracket that is never closed leaves
    // the text as it is, and an empty host stays empty.
    const struct {
        const char *host, *bare;
    } hosts[] = {{"pbx.example:8080", "pbx.example"}, {"[::1]:8080", "[::1]"}, {"[::1]", "[::1]"},
                 {"10.0.0.1", "10.0.0.1"}, {"", ""}, {"[broken", "[broken"}};
    for (auto& h : hosts) EXPECT_EQ(host_without_port(str(h.host)).to_string(), h.bare) << h.host;
}

// Every step of the fixed order, with the session kinds that reach it.
TEST_F(dispatch, the_steps_answer_in_their_fixed_order) {
    // The sessions must exist before the table is built, because its rows put their ids into the
    // request text at once.
    str admin = admin_session(), user = user_session(), anonymous = make_session(4);
    set_setting_raw(s_pw_trusted, str("10.1.1.1"));
    // The directory comes first, since an output stream creates none and would fail without a
    // word. The stream is a temporary, so the file is written and closed before a request asks for
    // it.
    std::filesystem::create_directory("tftp");
    std::ofstream("tftp/here.cfg") << "config";
    // The number that opens each text is the step expected to answer. An empty status means that
    // no answer may come and that the connection must close, so one column drives three checks.
    const struct {
        const char* what;
        std::string request;
        std::string status;     // prefix of the status line; "" for no answer
        std::string location;   // "Location", or "" for none
        std::string body;       // what the body holds
    } cases[] = {
        {"1 robots.txt without session", get("/robots.txt"), "HTTP/1.1 200", "", "page robots.txt"},
        {"2 tftp file on disk", get("/tftp/here.cfg"), "HTTP/1.1 200", "", ""},
        {"2, 10 tftp file not on disk", get("/tftp/phone.cfg"), "HTTP/1.1 404", "", "not found"},
        {"5 stored file in a subdirectory goes on", get("/css/x.css"), "HTTP/1.1 302", "login.htm", ""},
        {"6 x.cgi loops", get("/x.cgi/anything"), "HTTP/1.1 500 Loop Detected", "", "Request would create a loop"},
        {"8 provisioning", get("/provisioning/a.cfg"), "HTTP/1.1 404", "", ""},
        {"8 prov", get("/prov/a.cfg?x=1", admin.to_string()), "HTTP/1.1 404", "", ""},
        {"11 root without session", get("/"), "HTTP/1.1 302", "login.htm", ""},
        {"11 root of an administrator", get("/", admin.to_string()), "HTTP/1.1 200", "", "page reg_index.htm"},
        {"11 root of a user", get("/", user.to_string()), "HTTP/1.1 200", "", "page usr_index.htm"},
        {"11 root of an anonymous session", get("/", anonymous.to_string()), "HTTP/1.1 200", "", "page login.htm"},
        {"13 ajax with session gives no answer", get("/ajax.htm?action=x", admin.to_string()), "", "", ""},
        {"13 ajax without session", get("/ajax.htm?action=x"), "HTTP/1.1 302", "login.htm", ""},
        {"17 operator panel, wrong", get("/pac_login.htm?login_account=41&login_password=x"),
         "HTTP/1.1 404 Not found", "", "Username or password are not correct"},
        {"17 operator panel, no login tried, no session: one first", get("/pac_login.htm"), "HTTP/1.1 302",
         "pac_login.htm", ""},
        {"17 operator panel, no login tried: its form", get("/pac_login.htm", anonymous.to_string()), "HTTP/1.1 200",
         "", "page pac_login.htm"},
        {"17 operator panel, an empty account is a login tried", get("/pac_login.htm?login_account="),
         "HTTP/1.1 404 Not found", "", "Username or password are not correct"},
        {"19 a page of an anonymous session is the login page", get("/reg_index.htm", anonymous.to_string()),
         "HTTP/1.1 200", "", "page login.htm"},
        {"19 logged in, a page", get("/reg_users.htm", admin.to_string()), "HTTP/1.1 200", "", "page reg_users.htm"},
        {"19 logged in, a page that is not there", get("/nothing.htm", admin.to_string()), "HTTP/1.1 404", "",
         "File nothing.htm not found"},
        {"20 unknown cookie", get("/usr_index.htm", "abcdefghij0123456789"), "HTTP/1.1 302", "login.htm", ""},
        {"20 no session", get("/reg_index.htm"), "HTTP/1.1 302", "login.htm", ""},
    };
    // The rows run in order on the same sessions, so whatever a request leaves in a session is
    // seen by later rows with the same cookie.
    for (auto& c : cases) {
        answer a = ask(c.request);
        // Only the given prefix is compared. For an empty status this compares nothing with
        // nothing and passes, so the check of "none" on the next line carries such rows.
        EXPECT_EQ(a.status.substr(0, c.status.size()), c.status) << c.what;
        EXPECT_EQ(a.none, c.status.empty()) << c.what;
        EXPECT_EQ(a.field("Location"), c.location) << c.what;
        // An empty text is found at position 0 of any body, so rows with an empty body column
        // leave the body unchecked.
        EXPECT_NE(a.body.find(c.body), std::string::npos) << c.what << ": " << a.body;
        // An unanswered request closes its connection; an answered one
        // keeps it.
        EXPECT_EQ(closed, c.status.empty()) << c.what;
    }
    // 14: the trusted address is let in from its own peer only.
    answer t = ask(get("/"), nullptr, str((byte)10, (byte)1, (byte)1, (byte)1));
    EXPECT_EQ(t.field("Location"), "reg_index.htm");
}

TEST_F(dispatch, a_logged_in_page_carries_its_variables_in_order) {
    // The second domain gets an extension and a trunk of its own, so that the ids offered later
    // exist and can be turned down only for their domain.
    int other = web_test::add_domain("other.example");
    int stranger = web_test::add_extension(other, "51", "x");
    int trunk_home = trunks.create_row(false), trunk_other = trunks.create_row(false);
    trunks.set(trunk_home, str("domain"), str::format("%d", home), false, false);
    trunks.set(trunk_other, str("domain"), str::format("%d", other), false, false);
    // Rights 1 with the home domain in the session: this variable is what the rows named in a
    // query are measured against.
    str domain_admin = make_session(1, {{"domain", std::to_string(home)}});
    const struct {
        std::string query;
        const char *id, *trunk, *skip, *registered;
    } cases[] = {
        {"id=" + std::to_string(alice) + "&trunk=" + std::to_string(trunk_home) + "&skip=20",
         nullptr, nullptr, "20", "all"},
        {"id=" + std::to_string(stranger) + "&trunk=" + std::to_string(trunk_other), nullptr, nullptr, "0", "all"},
    };
    // The own domain's rows are taken, another domain's are not.
    for (size_t i = 0; i < 2; i++) {
        auto& c = cases[i];
        ask(get("/dom_users.htm?" + c.query, domain_admin.to_string()));
        // The session is looked up again after each request, and the assertion ends the test
        // before a missing one is dereferenced.
        http_session* x = find_http_session(domain_admin);
        ASSERT_NE(x, nullptr);
        // The second request's rows of another domain leave the first's.
        EXPECT_EQ(x->get_variable(str("id")).to_string(), std::to_string(alice));
        EXPECT_EQ(x->get_variable(str("trunk")).to_string(), std::to_string(trunk_home));
        EXPECT_EQ(x->get_variable(str("skip")).to_string(), c.skip);
        EXPECT_EQ(x->get_variable(str("registered")).to_string(), c.registered);
        // "filename" keeps the query with the page name, and "host" keeps the port, unlike
        // host_without_port above.
        EXPECT_EQ(x->get_variable(str("filename")).to_string(), "dom_users.htm?" + c.query);
        EXPECT_EQ(x->get_variable(str("host")).to_string(), "pbx.example:8080");
        EXPECT_EQ(x->get_variable(str("scheme")).to_string(), "http://");
        EXPECT_EQ(x->filters.count(str("id")), 1u);
        // The page request re-arms the full session_timeout.
        EXPECT_EQ(x->expiry.due_time().ns(), dispatch_test::fake_now + dispatch_test::seconds(3600));
    }
    // A user's session takes only "adrbook"; list state is not kept.
    str user = user_session();
    ask(get("/usr_index.htm?skip=5&adrbook=7", user.to_string()));
    http_session* u = find_http_session(user);
    ASSERT_NE(u, nullptr);
    // has_variable tells a variable that was never set from one that is set but empty;
    // get_variable gives an empty text in the later checks without telling the two apart.
    EXPECT_FALSE(u->has_variable(str("skip")));
    EXPECT_EQ(u->get_variable(str("adrbook")).to_string(), "7");
    EXPECT_FALSE(u->has_variable(str("trunk")));
    // The panel's trunk pages: a user opens a trunk of the own domain while
    // trunk editing is left to others, never one of another domain, and
    // none once it is the administrator's alone.
    // (The page itself may leave "trunk" empty: only the id counts.)
    ask(get("/pac_trunk_edit.htm?trunk=" + std::to_string(trunk_other), user.to_string()));
    EXPECT_EQ(find_http_session(user)->get_variable(str("trunk")).to_string(), "");
    ask(get("/pac_trunk_edit.htm?trunk=" + std::to_string(trunk_home), user.to_string()));
    EXPECT_EQ(find_http_session(user)->get_variable(str("trunk")).to_string(), std::to_string(trunk_home));
    set_setting_raw(s_trunk_dom_admin, str("false"));
    // A new session is needed here: the first one already carries trunk_home, so an empty value
    // there would not be a plain sign that this request was turned down.
    str later = user_session();
    ask(get("/pac_trunk_edit.htm?trunk=" + std::to_string(trunk_home), later.to_string()));
    EXPECT_EQ(find_http_session(later)->get_variable(str("trunk")).to_string(), "");
    str console = make_session(3, {{"id", std::to_string(alice)}, {"domain", std::to_string(home)}});
    // With the setting emptied again, the "false" from above can no longer be the cause. What
    // remains is the session kind: rights 3 opens no trunk even with alice and the home domain in
    // the session.
    set_setting_raw(s_trunk_dom_admin, str());
    ask(get("/pac_trunk_edit.htm?trunk=" + std::to_string(trunk_home), console.to_string()));
    EXPECT_EQ(find_http_session(console)->get_variable(str("trunk")).to_string(), "");
}

TEST_F(dispatch, other_peers_are_reported_as_failures_of_http) {
    clear_bw_lists();
    const struct {
        str peer;
        int reported;
    } cases[] = {
        {str((byte)127, (byte)0, (byte)0, (byte)1), 0},
        {test_support::v6_loopback(), 0},
        {str((byte)127, (byte)0, (byte)0, (byte)2), 1},
        {str((byte)10, (byte)0, (byte)0, (byte)9), 1},
    };
    for (auto& c : cases) {
        int before = authentication_list_size();
        // The loop page is answered without a session, which leaves the peer as the only thing
        // that differs between the rows.
        ask(get("/x.cgi/a"), nullptr, c.peer);
        EXPECT_EQ(authentication_list_size() - before, c.reported);
    }
    clear_bw_lists();
}

TEST_F(dispatch, a_response_as_request_gets_no_answer_and_closes) {
    // The first word is a protocol version, in lower case here, where a method should stand. The
    // message is complete, with its blank line and a zero length, so the missing answer is not a
    // wait for more input.
    answer a = ask("http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(a.none);
    EXPECT_TRUE(closed);
}

}  // namespace

// The query restart=1 serves as a probe: where it is acted on, this build logs that it refuses the
// reboot, and where it is ignored that line is missing. The page itself is answered with 200
// either way, so a foreign origin costs the request its action but not its page.
TEST_F(dispatch, a_get_query_from_another_site_acts_with_nothing) {
    str admin = admin_session();
    // Without any of the three headers the query acts. A Referer or Origin must match host and
    // port together, with case ignored: port 9000 fails, and so does
    // "pbx.example:8080.evil.example", which a mere prefix comparison would accept. "same-site"
    // counts as foreign, as does the Origin "null".
    const struct {
        std::string headers;
        bool acts;
    } cases[] = {
        {"", true},
        {"Sec-Fetch-Site: same-origin\r\n", true},
        {"Sec-Fetch-Site: none\r\n", true},
        {"Sec-Fetch-Site: cross-site\r\n", false},
        {"Sec-Fetch-Site: same-site\r\n", false},
        // Sec-Fetch-Site decides when present.
        {"Sec-Fetch-Site: same-origin\r\nReferer: http://evil.example/\r\n", true},
        {"Referer: http://pbx.example:8080/reg_index.htm\r\n", true},
        {"Referer: HTTP://PBX.EXAMPLE:8080/x?y\r\n", true},
        {"Referer: http://evil.example/a.htm\r\n", false},
        {"Referer: http://pbx.example:9000/\r\n", false},
        {"Referer: http://pbx.example:8080.evil.example/\r\n", false},
        {"Origin: http://evil.example\r\n", false},
        {"Origin: null\r\n", false},
        {"Origin: http://pbx.example:8080\r\n", true},
    };
    for (auto& c : cases) {
        // Each row opens its own log, so the count is exactly 0 or 1 and no line of an earlier row
        // is included.
        test_support::marked_log log(true);
        answer a = ask(get("/reg_users.htm?restart=1", admin.to_string(), c.headers));
        EXPECT_EQ(a.status.rfind("HTTP/1.1 200", 0), 0u) << c.headers;
        EXPECT_EQ(log.count("Host control: reboot refused, not an appliance build"), c.acts ? 1 : 0) << c.headers;
    }
}

namespace {

// The requests a connection thread answers without main_mutex get the
// dispatcher's own answer, close rule and IP access list reports; every
// other request is left whole for the dispatcher.
TEST_F(dispatch, session_free_requests_are_answered_without_main_mutex_as_the_dispatcher_answers) {
    // The dispatcher supplies the expected values: every request taken by the fast path is sent
    // again through on_input on a fresh http_request, and the two outputs are compared byte for
    // byte.
    std::filesystem::create_directories("html/js");
    std::ofstream("html/js/tool.css") << "a { color: red }";
    std::filesystem::create_directory("tftp");
    std::ofstream("tftp/here.cfg") << "config";
    int row = webpages.create_row(false);
    webpages.set(row, str("name"), str("js/edited.css"), false, false);
    // An empty domain makes the edited copy valid for every domain, which lets it be chosen
    // without knowing the domain of the request.
    webpages.set(row, str("domain"), str(), false, false);
    webpages.set(row, str("content"), str("edited copy"), false, false);
    webpages.set(row, str("timestamp"), str("Mon, 01 Jan 2024 00:00:00 GMT"), false, false);
    const str other_peer((byte)10, (byte)0, (byte)0, (byte)9);
    // The rows marked false each differ from a plain GET of a stored file in one respect, such as
    // a query, a body type or a directory on disk. The last one lacks the blank line that ends the
    // headers.
    const struct {
        const char* what;
        std::string request;
        bool handled;
    } cases[] = {
        {"stored file", get("/js/tool.css"), true},
        {"edited copy for every domain", get("/js/edited.css"), true},
        {"loop page", get("/x.cgi/bench"), true},
        {"HTTP/1.0 closes", "GET /js/tool.css HTTP/1.0\r\n\r\n", true},
        {"Connection: close", get("/js/tool.css", "", "Connection: close\r\n"), true},
        {"unreadable version", "GET /js/tool.css HTTP/x\r\n\r\n", true},
        {"login page", get("/login.htm"), false},
        {"query", get("/js/tool.css?v=2"), false},
        {"post", post("/js/tool.css", "a=1"), false},
        {"missing file", get("/js/none.css"), false},
        {"xml body", get("/js/tool.css", "", "Content-Type: text/xml\r\n"), false},
        {"disk directory", get("/tftp/here.cfg"), false},
        {"root file", get("/robots.txt"), false},
        {"incomplete", "GET /js/tool.css HTTP/1.1\r\nHost: x\r\n", false},
    };
    for (auto& c : cases) {
        // Two peers are needed because loopback is never reported: with it alone, a fast path that
        // forgot its report would still agree with the dispatcher.
        for (const str& peer : {str((byte)127, (byte)0, (byte)0, (byte)1), other_peer}) {
            clear_bw_lists();
            http_request fast(1, false);
            fast.peer = ip_address(peer, 40000);
            str bytes = s(c.request);
            // The test thread holds main_mutex at this point and gives it up for the call, as a
            // connection thread would come without it. It is taken back before the shared lists
            // are read.
            main_mutex.unlock();
            bool handled = fast.on_input_without_main_mutex(bytes);
            main_mutex.lock();
            // The count is saved now because the lists are cleared again before the second run;
            // each count then belongs to one path only.
            int fast_failures = authentication_failures_size();
            EXPECT_EQ(handled, c.handled) << c.what;
            // A request that is not taken must leave no trace: input unchanged, no output and no
            // report. Otherwise the dispatcher, which gets the same bytes next, would answer or
            // report it twice.
            if (!handled) {
                EXPECT_EQ(bytes.to_string(), c.request) << c.what;
                EXPECT_TRUE(fast.detached_output.empty()) << c.what;
                EXPECT_EQ(fast_failures, 0) << c.what;
                continue;
            }
            EXPECT_TRUE(bytes.empty()) << c.what;
            clear_bw_lists();
            http_request locked(1, false);
            locked.peer = ip_address(peer, 40000);
            locked.on_input(s(c.request));
            EXPECT_EQ(fast.detached_output.to_string(), locked.detached_output.to_string()) << c.what;
            EXPECT_EQ(fast.close_after_send, locked.close_after_send) << c.what;
            EXPECT_EQ(fast_failures, authentication_failures_size()) << c.what;
        }
    }
    clear_bw_lists();

    // Pipelined: the stored file is answered, the page after it is left for
    // the dispatcher, in order.
    http_request r(1, false);
    str bytes = s(get("/js/tool.css") + get("/login.htm"));
    main_mutex.unlock();
    // False means that something is left over, not that nothing was done: the first answer is
    // already in detached_output, and "bytes" has shrunk to the second request. Passing the rest
    // to on_input of the same object keeps the answers in order.
    EXPECT_FALSE(r.on_input_without_main_mutex(bytes));
    main_mutex.lock();
    EXPECT_EQ(bytes.to_string(), get("/login.htm"));
    EXPECT_EQ(dispatch_test::parse_answer(r.detached_output.to_string()).body, "a { color: red }");
    r.on_input(bytes);
    EXPECT_NE(r.detached_output.to_string().find("Location: login.htm"), std::string::npos);
    // Nothing is taken while part of a request is held.
    http_request partial(1, false);
    // The object now holds a request line without its end. The two bytes that follow would
    // complete it, but on their own they are no request, so they must stay in place for on_input.
    partial.on_input(s("GET /js/tool.css HTTP/1.1\r\n"));
    bytes = s("\r\n");
    main_mutex.unlock();
    EXPECT_FALSE(partial.on_input_without_main_mutex(bytes));
    main_mutex.lock();
    EXPECT_EQ(bytes.to_string(), "\r\n");
}

}  // namespace
