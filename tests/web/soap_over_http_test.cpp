// SOAP envelopes over HTTP: who may send them (a trusted address, or a
// session from anywhere), the throw-away session of a trusted client, the
// answer as the SOAP interface gives it, and the CSTA commands of the AJAX
// channel.
#include "web/soap_over_http.h"

#include <gtest/gtest.h>

#include "cti/soap_api.h"
#include "dispatch_fixture.h"

using dispatch_test::answer;
using web_test::s;

namespace {

// Adds the SOAP settings and request builders to the shared dispatcher fixture. The tests look at
// two places: the HTTP answer, and soap_api_requests, which records what reached the interface.
class soap_http : public dispatch_test::dispatcher {
protected:
    void SetUp() override {
        // The base set-up runs first, so that the setting written next is not undone by it. The
        // record of requests is global and is emptied so that each test counts from zero.
        dispatcher::SetUp();
        set_setting_raw(s_soap_trusted_ip, str(" 127.0.0.1 10.9.0.0/16 "));
        soap_api_requests.clear();
    }
    // The length is taken from the body itself, so an empty body is sent as a complete request of
    // length 0. An empty cookie leaves the whole header out, which is how a client without a
    // session is made.
    static std::string soap(const std::string& body, const std::string& type, const std::string& cookie = "") {
        std::string r = "POST /soap HTTP/1.1\r\nHost: pbx.example:8080\r\nContent-Type: " + type + "\r\n";
        if (!cookie.empty()) r += "Cookie: session=" + cookie + "\r\n";
        return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static str v4(int a, int b, int c, int d) { return str((byte)a, (byte)b, (byte)c, (byte)d); }
    const std::string envelope = "<Envelope><Body><GetVersion/></Body></Envelope>";
};

TEST_F(soap_http, a_trusted_address_without_cookie_acts_at_rights_4_and_leaves_no_session) {
    test_support::marked_log log(true);
    // The count is taken before the request and compared after it, which shows that the session
    // made for the trusted client is gone once the answer is out.
    int before = http_session_count();
    answer a = ask(soap(envelope, "text/xml; charset=utf-8"), nullptr, v4(127, 0, 0, 1));
    EXPECT_EQ(a.status, "HTTP/1.1 200 ");
    EXPECT_EQ(a.field("Content-Type"), "application/xml");
    EXPECT_NE(a.body.find("rights=\"4\""), std::string::npos);
    ASSERT_EQ(soap_api_requests.size(), 1u);
    // The record holds the rights and then the envelope: 4 for the session made on the spot, and
    // the body unchanged.
    EXPECT_EQ(soap_api_requests[0].to_string(), "soap_api_handle_request 4 " + envelope);
    EXPECT_EQ(log.count("SOAP: Request from IP address 127.0.0.1 without a session"), 1);
    EXPECT_EQ(http_session_count(), before);

    // A prefix of the list trusts a whole network; "application/xml" is SOAP too.
    a = ask(soap(envelope, "application/xml"), nullptr, v4(10, 9, 200, 3));
    EXPECT_EQ(a.status, "HTTP/1.1 200 ");
    EXPECT_EQ(log.count("SOAP: Request from IP address 10.9.200.3 without a session"), 1);
    EXPECT_EQ(soap_api_requests.size(), 2u);
}

TEST_F(soap_http, a_session_is_trusted_from_any_address_with_its_own_rights) {
    test_support::marked_log log(true);
    str admin = admin_session();
    answer a = ask(soap(envelope, "text/xml", admin.to_string()), nullptr, v4(192, 0, 2, 7));
    EXPECT_EQ(a.status, "HTTP/1.1 200 ");
    EXPECT_NE(a.body.find("rights=\"0\""), std::string::npos);
    ASSERT_EQ(soap_api_requests.size(), 1u);
    EXPECT_EQ(soap_api_requests[0].to_string(), "soap_api_handle_request 0 " + envelope);
    // Neither log text may appear, the one for a request without a session or the one for an
    // untrusted address; both begin with the words searched for here.
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("SOAP: Request"), std::string::npos) << l;
}

TEST_F(soap_http, an_untrusted_client_is_logged_and_handled_as_a_page_request) {
    test_support::marked_log log(true);
    answer a = ask(soap(envelope, "text/xml"), nullptr, v4(192, 0, 2, 7));
    EXPECT_EQ(log.count("SOAP: Request from untrusted IP address 192.0.2.7"), 1);
    EXPECT_TRUE(soap_api_requests.empty());
    // Without a session the request ends like any page request, with a redirect to the login page,
    // and the envelope never reaches the interface.
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 302");
    EXPECT_NE(a.field("Location").find("login.htm"), std::string::npos);
}

TEST_F(soap_http, an_empty_body_gets_an_empty_200_without_the_interface) {
    // The address is trusted, so only the missing body keeps the interface from being called.
    answer a = ask(soap("", "text/xml"), nullptr, v4(127, 0, 0, 1));
    EXPECT_EQ(a.status, "HTTP/1.1 200 ");
    EXPECT_EQ(a.field("Content-Type"), "application/xml");
    EXPECT_EQ(a.field("Content-Length"), "0");
    EXPECT_TRUE(a.body.empty());
    EXPECT_TRUE(soap_api_requests.empty());
}

TEST_F(soap_http, csta_over_ajax_takes_only_the_three_commands_with_a_body) {
    str user = user_session();
    // The command travels in the query and its XML in the body. The content type is text/plain, so
    // these requests do not pass as SOAP by their type and depend on the AJAX action.
    auto ajax = [&](const std::string& cmd, const std::string& body) {
        std::string r = "POST /ajax.htm?action=csta&cmd=" + cmd +
                        " HTTP/1.1\r\nHost: pbx.example:8080\r\nCookie: session=" + user.to_string() +
                        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        return ask(r + body);
    };
    for (const char* cmd : {"MakeCall", "ClearCall", "DirectedPickup"}) {
        answer a = ajax(cmd, "<" + std::string(cmd) + "/>");
        EXPECT_EQ(a.status, "HTTP/1.1 200 ") << cmd;
        EXPECT_EQ(a.field("Content-Type"), "application/xml") << cmd;
        // The user's own rights, 2, are handed on with the body as sent.
        EXPECT_EQ(soap_api_requests.back().to_string(), "soap_api_handle_request 2 <" + std::string(cmd) + "/>");
    }
    // The count is taken after the three good commands, so the refusals below must add nothing: an
    // empty body, a command outside the three, and "makecall", which fails because case counts.
    size_t taken = soap_api_requests.size();
    EXPECT_TRUE(ajax("MakeCall", "").none);
    EXPECT_TRUE(ajax("AnswerCall", "<AnswerCall/>").none);
    EXPECT_TRUE(ajax("makecall", "<MakeCall/>").none);
    EXPECT_EQ(soap_api_requests.size(), taken);
}

}  // namespace
