// The web server's requests as the page engine's form handler receives
// them: the forms a logged-in page hands on (other methods get 405), the
// form token that a post needs and that a login renews, cross-site posts,
// a large upload of an administrator, and a multipart body without its end
// mark. The handler's own chain and rights are in form_handler_test.cpp;
// the dispatcher's other steps in tests/web.
#include <gtest/gtest.h>

#include <filesystem>

#include "../common/form_action_recorder.h"
#include "../web/dispatch_fixture.h"
#include "config/table.h"
#include "web/form_decoding.h"
#include "web/web_server_state.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "webpages/form_handler.h"

using dispatch_test::answer;
using web_test::s;

namespace {

// Sends raw HTTP requests through the dispatcher and checks which of them reach the form handler
// as a form. Most tests keep a form_action_recorder alive, so that handled_forms lists what was
// handed on while the actions themselves do not run; the upload test has none, because its action
// must write a file. That list is shared, so tests clear it after their sessions are set up or
// compare its size before and after a request. The multipart test at the end calls the body parser
// directly, without session or dispatcher.
class dispatch : public dispatch_test::dispatcher {};

class login : public dispatch_test::dispatcher {
protected:
    // The anonymous session of a new browser.
    std::string anonymous() {
        // A request without a cookie is sent on to login.htm, and the same answer sets the cookie
        // of a new session. A login posts under that id.
        answer a = ask(get("/"));
        EXPECT_EQ(a.field("Location"), "login.htm");
        return a.cookie_id();
    }
    // The values go in without URL encoding, so an account or password with &, + or % would be
    // read differently. more is appended as it is and has to begin with its own &.
    std::string form(const std::string& account, const std::string& password, const std::string& type,
                     const std::string& more = std::string()) {
        return "login=1&login_account=" + account + "&login_password=" + password + "&login_type=" + type + more;
    }
};

// Builds one part and no closing mark, so that a test decides how the body ends. extra follows the
// name directly and brings its own semicolon, as in ; filename="a".
std::string part(const std::string& boundary, const std::string& name, const std::string& value,
                 const std::string& extra = "") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" +
           value + "\r\n";
}

TEST_F(dispatch, logged_in_methods_reach_the_form_handler_or_get_405) {
    form_action_recorder recorder;
    str admin = admin_session();
    handled_forms.clear();
    const struct {
        std::string request;
        std::string status;
        int forms;             // forms handed on
        // nullptr marks the requests that hand on no form. A plain GET is one of them; the same
        // page with a query string counts as a form.
        const char* field;     // a field the form carried
    } cases[] = {
        {get("/reg_users.htm", admin.to_string()), "HTTP/1.1 200", 0, nullptr},
        {get("/reg_users.htm?skip=10&searchadrbook=1", admin.to_string()), "HTTP/1.1 200", 1, "skip"},
        {post("/reg_users.htm", "searchadrbook=1&x=1&" + token_field(admin), admin.to_string()), "HTTP/1.1 200", 1, "x"},
        {"PUT /reg_users.htm HTTP/1.1\r\nCookie: session=" + admin.to_string() + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", 0, nullptr},
        {"HEAD /reg_users.htm HTTP/1.1\r\nCookie: session=" + admin.to_string() + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", 0, nullptr},
    };
    for (auto& c : cases) {
        size_t before = handled_forms.size();
        answer a = ask(c.request);
        EXPECT_EQ(a.status.substr(0, c.status.size()), c.status) << c.request;
        // A fatal check, because back() below needs at least one recorded form.
        ASSERT_EQ(handled_forms.size() - before, (size_t)c.forms) << c.request;
        if (c.field) {
            EXPECT_EQ(handled_forms.back().page.to_string(), "reg_users.htm");
            EXPECT_EQ(handled_forms.back().fields.count(str(c.field)), 1u);
        }
        if (c.status.find("405") != std::string::npos) {
            EXPECT_EQ(a.body, "<html>Unknown request</html>\n");
            // The refused method gets its answer, but the connection stays open.
            EXPECT_FALSE(closed);
        }
    }
}

TEST_F(dispatch, an_administrators_large_multipart_upload_passes) {
    str admin = admin_session();
    handled_forms.clear();
    // 2 MiB is twice the first input limit of 0x100000 bytes, so the upload passes only if the
    // limit is raised.
    std::string file(2 * 1024 * 1024, 'b');
    // The token part is needed as for any other post; without it the upload would not run.
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"form_token\"\r\n\r\n" + token_of(admin) +
                       "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\n1" +
                       "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nbig.tar" +
                       "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.tar\"\r\n\r\n" +
                       file + "\r\n--XyZ--\r\n";
    std::string request = "POST /reg_backup.htm HTTP/1.1\r\nHost: pbx.example\r\nCookie: session=" +
                          admin.to_string() + "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    http_request r(1, false);
    // As the connection thread does: the input grows beyond the first
    // limit, the administrator's cookie raises it.
    r.input = s(request.substr(0, 0x100001));
    // False means that reading may go on. The piece is 0x100001 bytes long, one more than the
    // first limit, and holds the whole header with the cookie.
    EXPECT_FALSE(check_admin_session_cookie(r));
    EXPECT_GT(r.input_limit, 0x100000u);
    // Emptied because on_input gets the request again from its first byte; the piece above would
    // otherwise stand in front of it.
    r.input = str();
    r.on_input(s(request));
    // The upload action writes the whole file.
    EXPECT_EQ(std::filesystem::file_size("big.tar"), file.size());

    // A remembered login's quoted cookie names the session as well.
    http_request q(1, false);
    // Here the id is followed by more words inside the quotes, so it has to be cut out of the
    // cookie value. The padding takes the input past the first limit.
    q.input = s("POST /x HTTP/1.1\r\nCookie: session=\"" + admin.to_string() + " root administrator d\"\r\n\r\n" +
                std::string(0x100000, 'x'));
    EXPECT_FALSE(check_admin_session_cookie(q));

    // A user's cookie is refused at the first limit.
    str user = user_session();
    http_request u(1, false);
    u.input = s("POST /x HTTP/1.1\r\nCookie: session=" + user.to_string() + "\r\n\r\n" + std::string(0x100000, 'x'));
    // True is the refusal: the session exists, but its rights do not raise the limit.
    EXPECT_TRUE(check_admin_session_cookie(u));
}

TEST_F(dispatch, cross_site_posts_are_refused) {
    form_action_recorder recorder;
    str admin = admin_session();
    handled_forms.clear();
    // The origin has to match the host with its port, in upper or lower case: pbx.example:8080
    // passes, pbx.example alone does not. The text null is what browsers send for an origin they
    // do not disclose, and it counts as foreign.
    const struct {
        const char* origin;   // nullptr: no Origin field
        bool refused;
    } cases[] = {{nullptr, false},
                 {"http://pbx.example:8080", false},
                 {"HTTP://PBX.example:8080", false},
                 {"http://evil.example", true},
                 {"http://pbx.example", true},
                 {"null", true}};
    for (auto& c : cases) {
        std::string extra = c.origin ? std::string("Origin: ") + c.origin + "\r\n" : std::string();
        // Each post carries the right token, so the Origin field alone decides the answer.
        answer a = ask(post("/reg_users.htm", "searchadrbook=1&" + token_field(admin), admin.to_string(), extra));
        EXPECT_EQ(a.status.rfind("HTTP/1.1 403", 0) == 0, c.refused) << (c.origin ? c.origin : "none");
    }
    // Of the six posts, the one without an origin and the two from the own host arrive.
    EXPECT_EQ(handled_forms.size(), 3u);
}

TEST_F(dispatch, a_post_acts_only_with_the_sessions_form_token) {
    form_action_recorder recorder;
    str admin = admin_session();
    str other = user_session();
    std::string token = token_of(admin);
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(token, token_of(other));
    // The bodies vary one thing at a time: token missing, empty, of another session, one character
    // short (31 of 32) and one too long. A match of just the beginning would let the long one
    // through.
    const struct {
        std::string body;
        bool acts;
    } cases[] = {
        {"searchadrbook=1&form_token=" + token, true},
        {"searchadrbook=1", false},
        {"searchadrbook=1&form_token=", false},
        {"searchadrbook=1&form_token=" + token_of(other), false},
        {"searchadrbook=1&form_token=" + token.substr(0, 31), false},
        {"searchadrbook=1&form_token=" + token + "x", false},
        // Doubled: the later value counts, as for every field.
        {"searchadrbook=1&form_token=" + token + "&form_token=" + token_of(other), false},
        {"searchadrbook=1&form_token=" + token_of(other) + "&form_token=" + token, true},
    };
    for (auto& c : cases) {
        // A new log for each case, so the refusals counted below belong to this post.
        test_support::marked_log log(true);
        handled_forms.clear();
        answer a = ask(post("/reg_users.htm", c.body, admin.to_string()));
        // A refused token is no HTTP error: the page is served with 200, and just the form is
        // dropped.
        EXPECT_EQ(a.status.rfind("HTTP/1.1 200", 0), 0u) << c.body;
        EXPECT_EQ(handled_forms.size(), c.acts ? 1u : 0u) << c.body;
        // The token is taken out before the form is handed on, so actions do not see it as a
        // field.
        if (c.acts) EXPECT_EQ(handled_forms[0].fields.count(str("form_token")), 0u);
        int refused = 0;
        for (const std::string& l : log.lines()) {
            if (l.find("Form reg_users.htm from ") == 0 && l.find(" refused (") != std::string::npos) refused++;
            // The token never reaches the log.
            EXPECT_EQ(l.find(token), std::string::npos) << l;
        }
        EXPECT_EQ(refused, c.acts ? 0 : 1) << c.body;
    }
    // A multipart post without the token: the upload does not run.
    handled_forms.clear();
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a\"\r\n\r\nabc\r\n--XyZ--\r\n";
    ask("POST /reg_users.htm HTTP/1.1\r\nHost: pbx.example:8080\r\nCookie: session=" + admin.to_string() +
        "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body);
    EXPECT_TRUE(handled_forms.empty());
}

TEST_F(login, the_form_token_is_renewed_with_the_session_id) {
    form_action_recorder recorder;
    std::string anon = anonymous();
    http_session* before = find_http_session(s(anon));
    ASSERT_NE(before, nullptr);
    // Copied as text before the login, so that nothing later reads through the pointer to the old
    // session.
    std::string old_token = before->form_token().to_string();
    answer a = ask(post("/login.htm", form("root", "topsecret", "system"), anon));
    std::string id = a.cookie_id();
    ASSERT_FALSE(id.empty());
    ASSERT_NE(id, anon);
    http_session* after = find_http_session(s(id));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->form_token().length(), 32);
    EXPECT_NE(after->form_token().to_string(), old_token);
    // The old token does not let a post act under the new id.
    handled_forms.clear();
    ask(post("/reg_users.htm", "searchadrbook=1&form_token=" + old_token, id));
    EXPECT_TRUE(handled_forms.empty());
    // The same post with the new token acts, so the one before failed because of its token and not
    // its session.
    ask(post("/reg_users.htm", "searchadrbook=1&form_token=" + after->form_token().to_string(), id));
    EXPECT_EQ(handled_forms.size(), 1u);
}

TEST(multipart, a_body_without_its_end_mark_is_not_handed_on) {
    form_action_recorder recorder;
    test_support::marked_log log(true);
    const struct {
        // Each case has its own boundary, so that its log line can be told from the others. The
        // second body ends with --b2, which opens another part, where --b2-- would end the body.
        std::string body, boundary;
    } cases[] = {
        {part("b1", "a", "1"), "b1"},
        {part("b2", "a", "1") + "--b2\r\n", "b2"},
        {"", "b3"},
        {"--b4--", "b4"},   // the end mark needs its CR LF
    };
    for (auto& c : cases) {
        http_request r(0, false);
        handled_forms.clear();
        parse_multipart_form_data(r, str("p.htm"), s(c.body), s(c.boundary));
        EXPECT_TRUE(handled_forms.empty()) << c.body;
    }
    for (const char* b : {"b1", "b2", "b3", "b4"})
        EXPECT_EQ(log.count("multipart/form-data: Could not find end " + std::string(b) + " in body"), 1) << b;
}

}  // namespace
