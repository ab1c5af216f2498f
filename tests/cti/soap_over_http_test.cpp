// SOAP envelopes over HTTP: who may send them (a trusted address, or a
// session from anywhere), the throw-away administrator session of a trusted
// client, a session's own rights, the answer as the SOAP interface gives it,
// and the CSTA commands of the AJAX channel.
#include "cti/soap_over_http.h"

#include <gtest/gtest.h>

#include <map>

#include "cti/soap_api.h"
#include "cti/soap_requests.h"
#include "../web/dispatch_fixture.h"

using dispatch_test::answer;
using web_test::s;

namespace {

class soap_http : public dispatch_test::dispatcher {
protected:
    void SetUp() override {
        dispatcher::SetUp();
        set_setting_raw(s_soap_trusted_ip, str(" 127.0.0.1 10.9.0.0/16 "));
    }
    static std::string soap(const std::string& body, const std::string& type, const std::string& cookie = "") {
        std::string r = "POST /soap HTTP/1.1\r\nHost: pbx.example:8080\r\nContent-Type: " + type + "\r\n";
        if (!cookie.empty()) r += "Cookie: session=" + cookie + "\r\n";
        return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static str v4(int a, int b, int c, int d) { return str((byte)a, (byte)b, (byte)c, (byte)d); }
    static std::string in_envelope(const std::string& request) {
        return "<Envelope><Body>" + request + "</Body></Envelope>";
    }
    // Only an administrator may read a table: the answer tells the rights.
    const std::string envelope = in_envelope("<DBIndex><Table>users</Table></DBIndex>");
    static bool administered(const answer& a) { return a.body.find("<Index>") != std::string::npos; }
    static bool refused(const answer& a) {
        return a.body.find("<sns:DBIndexResponse></sns:DBIndexResponse>") != std::string::npos;
    }
};

TEST_F(soap_http, a_trusted_address_without_cookie_acts_as_administrator_and_leaves_no_session) {
    test_support::marked_log log(true);
    int before = http_session_count();
    answer a = ask(soap(envelope, "text/xml; charset=utf-8"), nullptr, v4(127, 0, 0, 1));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Type"), "application/xml");
    EXPECT_TRUE(administered(a)) << a.body;
    EXPECT_EQ(log.count("SOAP: Request from IP address 127.0.0.1 without a session"), 1);
    EXPECT_EQ(http_session_count(), before);

    // A prefix of the list trusts a whole network; "application/xml" is SOAP too.
    a = ask(soap(envelope, "application/xml"), nullptr, v4(10, 9, 200, 3));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_TRUE(administered(a)) << a.body;
    EXPECT_EQ(log.count("SOAP: Request from IP address 10.9.200.3 without a session"), 1);
}

TEST_F(soap_http, a_session_is_trusted_from_any_address_with_its_own_rights) {
    test_support::marked_log log(true);
    str admin = admin_session();
    answer a = ask(soap(envelope, "text/xml", admin.to_string()), nullptr, v4(192, 0, 2, 7));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_TRUE(administered(a)) << a.body;
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("SOAP: Request"), std::string::npos) << l;

    // A user's cookie, even from a trusted address, keeps the user's rights.
    str user = user_session();
    a = ask(soap(envelope, "text/xml", user.to_string()), nullptr, v4(127, 0, 0, 1));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_TRUE(refused(a)) << a.body;
    EXPECT_EQ(log.count("SOAP: Permission denied for DBIndex"), 1);
}

TEST_F(soap_http, an_untrusted_client_is_logged_and_handled_as_a_page_request) {
    test_support::marked_log log(true);
    answer a = ask(soap(envelope, "text/xml"), nullptr, v4(192, 0, 2, 7));
    EXPECT_EQ(log.count("SOAP: Request from untrusted IP address 192.0.2.7"), 1);
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 302");
    EXPECT_NE(a.field("Location").find("login.htm"), std::string::npos);
}

TEST_F(soap_http, an_empty_body_gets_an_empty_200_without_the_interface) {
    test_support::marked_log log(true);
    answer a = ask(soap("", "text/xml"), nullptr, v4(127, 0, 0, 1));
    EXPECT_EQ(a.status, "HTTP/1.1 200 ");
    EXPECT_EQ(a.field("Content-Type"), "application/xml");
    EXPECT_EQ(a.field("Content-Length"), "0");
    EXPECT_TRUE(a.body.empty());
    EXPECT_EQ(log.count("Receive SOAP request via HTTP interface"), 0);
}

TEST_F(soap_http, what_is_not_an_envelope_is_answered_500) {
    answer a = ask(soap("<Foo/>", "text/xml"), nullptr, v4(127, 0, 0, 1));
    EXPECT_EQ(a.status, "HTTP/1.1 500 Not Implemented");
    EXPECT_EQ(a.field("Content-Length"), "0");
}

TEST_F(soap_http, csta_over_ajax_takes_only_the_three_commands_with_a_body) {
    str user = user_session();
    auto ajax = [&](const std::string& cmd, const std::string& body) {
        std::string r = "POST /ajax.htm?action=csta&cmd=" + cmd +
                        " HTTP/1.1\r\nHost: pbx.example:8080\r\nCookie: session=" + user.to_string() +
                        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        return ask(r + body);
    };
    // Each command reaches its own handler: a request naming nothing is
    // answered with that handler's fault.
    static const std::map<std::string, std::string> fault = {{"MakeCall", "invalidCalledDeviceID"},
                                                             {"ClearCall", "invalidConnectionIdentifier"},
                                                             {"DirectedPickup", "invalidCalledDeviceID"}};
    for (const auto& [cmd, value] : fault) {
        answer a = ajax(cmd, in_envelope("<" + cmd + "><x>1</x></" + cmd + ">"));
        EXPECT_EQ(a.status, "HTTP/1.1 500 Internal Server Error") << cmd;
        EXPECT_EQ(a.field("Content-Type"), "application/xml") << cmd;
        EXPECT_NE(a.body.find("<csta:operation>" + value + "</csta:operation>"), std::string::npos) << a.body;
    }
    EXPECT_TRUE(ajax("MakeCall", "").none);
    EXPECT_TRUE(ajax("AnswerCall", in_envelope("<AnswerCall/>")).none);
    EXPECT_TRUE(ajax("makecall", in_envelope("<MakeCall/>")).none);
    // The user's session reaches the CSTA requests only.
    answer a = ajax("MakeCall", in_envelope("<DBIndex><Table>users</Table></DBIndex>"));
    EXPECT_TRUE(refused(a)) << a.body;
}

// The operator panel's buttons: a call-control document (not SOAP, not
// "text/xml") for the handlers of the CSTA connection, with the panel's
// session as the access rule: its own account's device and calls only.
TEST_F(soap_http, call_control_documents_act_for_the_sessions_own_account) {
    str panel = make_session(2, {{"id", std::to_string(alice)}, {"domain", std::to_string(home)},
                                 {"login_name", "41@pbx.example"}, {"type", "pac"}});
    int own = legs.create_row(false), other = legs.create_row(false);
    legs.set(own, str("id"), str("own-call"), false, false);
    legs.set(own, str("ext"), str::format("%d", alice), false, false);
    legs.set(other, str("id"), str("bobs-call"), false, false);
    legs.set(other, str("ext"), str::format("%d", bob), false, false);
    auto csta = [&](const std::string& cmd, const std::string& call, const std::string& device,
                    const std::string& extra_header = "", std::string root = "") {
        if (root.empty()) root = cmd;
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root +
                           " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><callToBeHeld>"
                           "<callID>" + call + "</callID><deviceID>" + device + "</deviceID></callToBeHeld></" + root + ">";
        std::string r = "POST /ajax.htm?action=csta&cmd=" + cmd +
                        " HTTP/1.1\r\nHost: pbx.example:8080\r\nCookie: session=" + panel.to_string() + "\r\n" +
                        extra_header + "Content-Type: application/csta+xml\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n";
        return ask(r + body);
    };
    answer a = csta("HoldCall", "own-call", "41@pbx.example");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Type"), "text/xml");
    // The answer without the connection's frame.
    EXPECT_EQ(a.body.rfind("<?xml", 0), 0u) << a.body;
    EXPECT_NE(a.body.find("<HoldCallResponse"), std::string::npos) << a.body;

    // Another account's device, or another account's call: refused.
    a = csta("HoldCall", "own-call", "42@pbx.example");
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 500");
    EXPECT_NE(a.body.find("privilegeViolationOnSpecifiedDevice"), std::string::npos) << a.body;
    a = csta("HoldCall", "bobs-call", "41@pbx.example");
    EXPECT_NE(a.body.find("privilegeViolationOnSpecifiedDevice"), std::string::npos) << a.body;

    // Another site's page, or a document that is not the command: nothing.
    EXPECT_TRUE(csta("HoldCall", "own-call", "41@pbx.example", "Sec-Fetch-Site: cross-site\r\n").none);
    EXPECT_TRUE(csta("RetrieveCall", "own-call", "41@pbx.example", "", "HoldCall").none);
}

// The attendant console's announced transfer: a consultation from its own
// call, refused for another account's call or device and for another
// site's page. The own call is held at once (the attendant's phone is then
// rung to reach the target, which needs no phone here: the answer names the
// device all the same).
TEST_F(soap_http, a_consultation_document_acts_for_the_sessions_own_account_only) {
    str console = make_session(1, {{"id", std::to_string(alice)}, {"domain", std::to_string(home)},
                                   {"login_name", "41@pbx.example"}});
    int own = legs.create_row(false), other = legs.create_row(false);
    legs.set(own, str("id"), str("own-call"), false, false);
    legs.set(own, str("ext"), str::format("%d", alice), false, false);
    legs.set(other, str("id"), str("bobs-call"), false, false);
    legs.set(other, str("ext"), str::format("%d", bob), false, false);
    auto consult = [&](const std::string& call, const std::string& device, const std::string& extra_header = "") {
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConsultationCall "
                           "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><existingCall>"
                           "<callID>" + call + "</callID><deviceID>" + device +
                           "</deviceID></existingCall><consultedDevice>42</consultedDevice></ConsultationCall>";
        std::string r = "POST /ajax.htm?action=csta&cmd=ConsultationCall HTTP/1.1\r\nHost: pbx.example:8080\r\n"
                        "Cookie: session=" + console.to_string() + "\r\n" + extra_header +
                        "Content-Type: application/csta+xml\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n";
        return ask(r + body);
    };
    answer a = consult("bobs-call", "41@pbx.example");
    EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 500");
    EXPECT_NE(a.body.find("privilegeViolationOnSpecifiedDevice"), std::string::npos) << a.body;
    a = consult("own-call", "42@pbx.example");
    EXPECT_NE(a.body.find("privilegeViolationOnSpecifiedDevice"), std::string::npos) << a.body;
    EXPECT_TRUE(consult("own-call", "41@pbx.example", "Sec-Fetch-Site: cross-site\r\n").none);
    a = consult("own-call", "41@pbx.example");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_NE(a.body.find("<ConsultationCallResponse"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("<deviceID>41@pbx.example</deviceID>"), std::string::npos) << a.body;
}

}  // namespace
