// The click-to-dial pages and the one-shot Basic requests through the whole
// dispatcher: which call a request starts, the credentials that admit it,
// the challenge and its realm, and the settings a one-shot may change.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../calls/incoming_fixture.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "core/text.h"
#include "web/form_decoding.h"
#include "dispatch_fixture.h"

namespace {

using dispatch_test::answer;
using incoming_fixture::facility_log;
using link_test::S;

// Adds the two click-to-dial pages to the dispatcher fixture, so that an admitted request has a
// page to answer with.
class click_to_dial_page : public dispatch_test::dispatcher {
protected:
    void SetUp() override {
        dispatch_test::dispatcher::SetUp();
        // ofstream makes no directories, so html/ must exist by now. Each temporary stream closes
        // at the end of its statement, so the file is complete before a request reads it.
        for (const char* page : {"remote_call.htm", "pac_remote_call.htm"}) std::ofstream(std::string("html/") + page) << "page " << page;
    }
    // Gives a whole header line with its line end, ready to be passed to get as an extra header.
    static std::string basic(const std::string& credentials) {
        return "Authorization: Basic " + base64_encode(web_test::s(credentials), 0).to_string() + "\r\n";
    }
};

// No call can be set up here, so the failure line in the log tells which call type was tried. A
// session or connect=true leads to c2d2, other valid credentials to c2d. An empty destination is
// answered with 401 even when the password is right.
TEST_F(click_to_dial_page, which_call_a_request_starts) {
    str user = user_session();
    const struct {
        const char* what;
        std::string request;
        const char* started;   // the failure line of the call type tried; "" for none
        const char* status;
    } cases[] = {
        {"session: always auto-answer", get("/remote_call.htm?dest=5550100", user.to_string()), "c2d2", "HTTP/1.1 200"},
        {"Basic header", get("/remote_call.htm?user=41%40pbx.example&dest=5550100", "", basic("41@pbx.example:alicepw")),
         "c2d", "HTTP/1.1 200"},
        {"browser sends the name alone on a one-domain system",
         get("/remote_call.htm?user=41%40pbx.example&dest=5550100", "", basic("41:alicepw")), "c2d", "HTTP/1.1 200"},
        {"plain auth parameter, connect",
         get("/remote_call.htm?user=41%40pbx.example&dest=5550100&connect=true&auth=41%40pbx.example%3aalicepw"), "c2d2",
         "HTTP/1.1 200"},
        {"Base64 in auth", get("/remote_call.htm?user=41%40pbx.example&dest=5550100&auth=NDFAcGJ4LmV4YW1wbGU6YWxpY2Vwdw=="),
         "", "HTTP/1.1 401"},
        {"wrong password", get("/remote_call.htm?user=41%40pbx.example&dest=5550100", "", basic("41:wrong")), "",
         "HTTP/1.1 401"},
        {"empty destination", get("/remote_call.htm?user=41%40pbx.example&dest=", "", basic("41:alicepw")), "",
         "HTTP/1.1 401"},
        {"unknown account", get("/remote_call.htm?user=49%40pbx.example&dest=1", "", basic("49:x")), "", "HTTP/1.1 401"},
    };
    for (auto& c : cases) {
        // A new log for each case, so the counts below cover this request only.
        facility_log log(LOG_APP, 5);
        answer a = ask(c.request);
        EXPECT_EQ(a.status.substr(0, 12), c.status) << c.what;
        // Neither text is contained in the other, as the colon follows the name directly, so a
        // c2d2 line is not counted as c2d.
        std::string started = log.count("c2d2: create call failed") ? "c2d2" : log.count("c2d: create call failed") ? "c2d" : "";
        EXPECT_EQ(started, c.started) << c.what;
        // The realm is the domain part of the user parameter, not the account name.
        if (std::string(c.status) == "HTTP/1.1 401") EXPECT_EQ(a.field("Www-Authenticate"), "Basic REALM=\"pbx.example\"") << c.what;
    }
}

// The realm is copied from the user parameter, so decoded control characters could otherwise end
// the header line. %0d%0a is dropped and "X:y" stays inside the realm as plain text; quote and
// backslash go as well, so a"b\c becomes abc.
TEST_F(click_to_dial_page, the_realm_never_carries_header_bytes_from_the_request) {
    answer a = ask(get("/remote_call.htm?user=41%40tenant.test%0d%0aX:y&dest=1"));
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 401");
    EXPECT_EQ(a.field("Www-Authenticate"), "Basic REALM=\"tenant.testX:y\"");
    EXPECT_EQ(a.header.find("\r\nX:"), std::string::npos);
    a = ask(get("/remote_call.htm?user=41%40a%22b%5cc&dest=1"));
    EXPECT_EQ(a.field("Www-Authenticate"), "Basic REALM=\"abc\"");
}

TEST_F(click_to_dial_page, a_one_shot_request_changes_a_user_setting_and_leaves_no_session) {
    http_request* r = nullptr;
    // Passing &r keeps the request object after the answer, so its session can be examined; the
    // test then owns it and must delete it, after the last look at it.
    answer a = ask(get("/usr_index.htm?auth=basic&name=dnd&value=true", "", basic("41@pbx.example:alicepw")), &r);
    // The session made for the request went with its answer.
    EXPECT_TRUE(r->session_id.empty());
    EXPECT_EQ(r->current_session(), nullptr);
    delete r;
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(a.body.find("page usr_index.htm"), std::string::npos);
    // With the session gone, a cookie would hand the client an id that leads nowhere.
    EXPECT_TRUE(a.field("Set-Cookie").empty());
    EXPECT_EQ(S(get_extension_setting(alice, str("dnd"))), "true");
    // The credentials may come as a parameter too.
    a = ask(get("/usr_index.htm?auth=BASIC&name=cfa&value=5550100&authorization=" +
                url_encode(str("Basic ") + base64_encode(str("41@pbx.example:alicepw"), 0)).to_string()));
    // The auth value is accepted in capitals too. The credentials are URL-encoded because Base64
    // can contain '+', '/' and '=', which have their own meaning in a query.
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 200") << a.header << a.body;
    EXPECT_EQ(S(get_extension_setting(alice, str("cfa"))), "5550100");
}

// The credentials are valid here, so the 403 is caused by the name of the setting alone.
TEST_F(click_to_dial_page, a_one_shot_request_may_not_change_rights_or_passwords) {
    for (const char* name : {"admin", "web_pass", "pin"}) {
        str old = get_extension_setting(alice, str(name));
        answer a = ask(get(std::string("/usr_index.htm?auth=basic&name=") + name + "&value=true", "",
                           basic("41@pbx.example:alicepw")));
        EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 403") << name;
        // Compared with the value read before the request, since a 403 by itself would not show
        // that nothing was written.
        EXPECT_EQ(S(get_extension_setting(alice, str(name))), S(old)) << name;
    }
}

// Missing credentials get a 401, so that a browser asks for them; wrong ones are sent to the login
// page instead of being challenged again.
TEST_F(click_to_dial_page, one_shot_without_credentials_is_challenged_with_wrong_ones_redirected) {
    facility_log log(LOG_TFTP, 8);
    answer a = ask(get("/usr_index.htm?auth=basic"));
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 401");
    EXPECT_EQ(log.count("No Auth: Challenge the sender"), 1);
    a = ask(get("/usr_index.htm?auth=basic", "", basic("41@pbx.example:wrong")));
    EXPECT_EQ(a.field("Location"), "login.htm");
}

}  // namespace
