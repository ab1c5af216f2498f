// The registration exchange on the link: the exact texts of its writers,
// and its control-side handlers against a small account model (the
// server-side handlers are exercised with the registrar in
// tests/sipserver/registrar_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "config/registrations.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/register_commands.h"
#include "link/register_events.h"
#include "link_test_util.h"

using namespace link_test;

namespace {

// Returns the text between the first opening and the last closing env:Body tag, or empty when
// either is missing. The end is searched from the back because a message can hold an env:Body
// element of its own, as RegisterRequest does below; a forward search would cut the text at the
// inner closing tag.
std::string body_of(const std::string& envelope) {
    size_t a = envelope.find("<env:Body>");
    size_t b = envelope.rfind("</env:Body>");
    if (a == std::string::npos || b == std::string::npos) return std::string();
    // Steps over the 10 characters of the opening tag.
    a += 10;
    return envelope.substr(a, b - a);
}

// Expects exactly one event and takes it off the queue without running its handler, so the
// writer's text is seen before anything acts on it.
std::string only_event() {
    std::vector<std::string> e = take_ctrl_queue();
    EXPECT_EQ(e.size(), 1u);
    return e.empty() ? std::string() : body_of(e[0]);
}

// The counterpart for commands. take_srv_queue joins the plain commands and the register policies,
// so a test need not know which of the two queues a writer used.
std::string only_command() {
    std::vector<std::string> c = take_srv_queue();
    EXPECT_EQ(c.size(), 1u);
    return c.empty() ? std::string() : body_of(c[0]);
}

// Both queues are shared by the whole program. They are emptied before each test so that leftovers
// cannot upset the count of one, and after it so that nothing reaches the next test.
class Writers : public ::testing::Test {
protected:
    void SetUp() override { clear_queues(); }
    void TearDown() override { clear_queues(); }
};

}  // namespace

TEST_F(Writers, EventsOfTheServerHalf) {
    ctrl_get_register_policy(str("c1"), str("udp:[::1]:5060"), str("<sip:40@a>;tag=1"), str("<sip:40@a>"));
    EXPECT_EQ(only_event(),
              "<sns:GetRegisterPolicy><Call-ID>c1</Call-ID><From>&lt;sip:40@a&gt;;tag=1</From>"
              "<To>&lt;sip:40@a&gt;</To><Transport>udp:[::1]:5060</Transport></sns:GetRegisterPolicy>");

    // 4294967295 is the largest 32-bit unsigned value; passed through a signed int it would come
    // out as -1. The elements follow an order of their own, not that of the arguments, and the
    // last argument becomes an env:Body nested in the message.
    ctrl_register_request(str("tcp:1.2.3.4:5"), str("f"), str("t"), str("c"), 4294967295u, str("60"), str("k"),
                          str("dialog"), str("x=1"), str("i"), str("https://w"), str("ua"), str("s"), str("p"),
                          str("b"));
    EXPECT_EQ(only_event(),
              "<sns:RegisterRequest><Transport>tcp:1.2.3.4:5</Transport><Event>dialog</Event><From>f</From>"
              "<To>t</To><Call-ID>c</Call-ID><Parameters>x=1</Parameters><CSeq>4294967295</CSeq>"
              "<Expires>60</Expires><Contact>k</Contact><Instance>i</Instance><WWW>https://w</WWW>"
              "<UserAgent>ua</UserAgent><Supported>s</Supported><ProxyRequire>p</ProxyRequire>"
              "<env:Body>b</env:Body></sns:RegisterRequest>");
    // Optional elements are left out; Event is always written.
    ctrl_register_request(str("udp:1.2.3.4:5"), str("f"), str("t"), str("c"), 2, str("0"), str("k"), str(), str(),
                          str(), str(), str(), str(), str(), str());
    // Expires is the text 0, which is not empty, so it is written and not treated as a left-out
    // option.
    EXPECT_EQ(only_event(),
              "<sns:RegisterRequest><Transport>udp:1.2.3.4:5</Transport><Event></Event><From>f</From><To>t</To>"
              "<Call-ID>c</Call-ID><CSeq>2</CSeq><Expires>0</Expires><Contact>k</Contact></sns:RegisterRequest>");

    ctrl_rru(str("c"), 7, str("300"), str());
    EXPECT_EQ(only_event(), "<sns:RRU><Call-ID>c</Call-ID><CSeq>7</CSeq><Expires>300</Expires></sns:RRU>");
    // Here the body travels escaped in a plain Body element, unlike the env:Body of
    // RegisterRequest.
    ctrl_rru(str("c"), 7, str("300"), str("<x/>"));
    EXPECT_EQ(only_event(),
              "<sns:RRU><Call-ID>c</Call-ID><CSeq>7</CSeq><Expires>300</Expires><Body>&lt;x/&gt;</Body></sns:RRU>");
    ctrl_register_expires(str("a&b"));
    EXPECT_EQ(only_event(), "<sns:RegisterExpires><Call-ID>a&amp;b</Call-ID></sns:RegisterExpires>");
    ctrl_request_password(str("3"), str("40"), str("pbx.example"));
    EXPECT_EQ(only_event(),
              "<sns:RequestPassword><Index>3</Index><User>40</User><Domain>pbx.example</Domain></sns:RequestPassword>");
    // Each entry of the list gets its own Contact element, in list order.
    ctrl_challenge_response(str("REGISTER"), str("sip:a"), str("f"), {str("k1"), str("k2")});
    EXPECT_EQ(only_event(),
              "<sns:ChallengeResponse><From>f</From><Method>REGISTER</Method><URI>sip:a</URI>"
              "<Contact>k1</Contact><Contact>k2</Contact></sns:ChallengeResponse>");
}

TEST_F(Writers, CommandsOfTheCallControlHalf) {
    // With Found true, an empty Trusted is still written as an empty element, whereas the empty
    // last argument drops ChallengeRefresh.
    srv_set_register_policy(true, str("c1"), str(""), str("pbx.example"), str("40"), str("p<w"), str());
    EXPECT_EQ(only_command(),
              "<sns:SetRegisterPolicy><CallID>c1</CallID><Found>true</Found><Trusted></Trusted>"
              "<Realm>pbx.example</Realm><Username>40</Username><Password>p&lt;w</Password></sns:SetRegisterPolicy>");
    // Comparing with npos checks that the text was found. The closing tag is part of it, so
    // ChallengeRefresh must also be the last element.
    srv_set_register_policy(true, str("c1"), str("10.0.0.0/8"), str("r"), str("u"), str("p"), str("false"));
    EXPECT_NE(only_command().find("<ChallengeRefresh>false</ChallengeRefresh></sns:SetRegisterPolicy>"),
              std::string::npos);
    // When the account is not found, the realm, user and password passed in are dropped, so no
    // password leaves with a negative answer.
    srv_set_register_policy(false, str("c2"), str("t"), str("r"), str("u"), str("p"), str("true"));
    EXPECT_EQ(only_command(), "<sns:SetRegisterPolicy><CallID>c2</CallID><Found>false</Found></sns:SetRegisterPolicy>");
    srv_register_response(str("c"), 9, 403, str("Forbidden"), 0);
    EXPECT_EQ(only_command(),
              "<sns:RegisterResponse><CallID>c</CallID><CSeq>9</CSeq><Code>403</Code>"
              "<Explanation>Forbidden</Explanation><Expires>0</Expires></sns:RegisterResponse>");
    srv_set_password(str("c"), str("pw"));
    EXPECT_EQ(only_command(), "<sns:SetPassword><ID>c</ID><Password>pw</Password></sns:SetPassword>");
    // The index alone is the negative answer to a RequestPassword; PasswordQuestionIsAnswered
    // expects this same text from the handler.
    srv_send_password(str("5"), str(), str());
    EXPECT_EQ(only_command(), "<sns:SendPassword><Index>5</Index></sns:SendPassword>");
    srv_send_password(str("5"), str("40"), str("pw"));
    EXPECT_EQ(only_command(),
              "<sns:SendPassword><Index>5</Index><Username>40</Username><Password>pw</Password></sns:SendPassword>");
}

namespace {

// Sets up one domain with one account. A test queues events with the ctrl_ writers, runs the
// handlers with drain, then reads their answers from the command queue, so the test itself stands
// in for the server half at both ends.
class ControlSide : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        clear_queues();
        d = add_domain("pbx.example");
        a40 = add_account(d, "40");
        // The markup characters make a missing or doubled escape visible in every answer that
        // carries this password.
        set_extension(a40, "password", "p&w<rd>");
    }
    void TearDown() override { clear_queues(); }

    // Drains the events as the http_thread_queue worker does.
    static void drain() { tolvard_soap(); }

    int d = 0, a40 = 0;
};

}  // namespace

TEST_F(ControlSide, PolicyQuestionIsAnswered) {
    ctrl_get_register_policy(str("c1"), str("udp:127.0.0.1:5070"), str("<sip:40@pbx.example>;tag=a"),
                             str("<sip:40@pbx.example>"));
    drain();
    std::vector<std::string> c = take_srv_queue();
    std::map<std::string, std::string> p = message_values(c, "SetRegisterPolicy");
    EXPECT_EQ(p["CallID"], "c1");
    EXPECT_EQ(p["Found"], "true");
    EXPECT_EQ(p["Realm"], "pbx.example");
    EXPECT_EQ(p["Username"], "40");
    EXPECT_EQ(p["Password"], "p&w<rd>");   // escaped on the way, decoded on arrival

    // The domain exists but holds no account 99, so the refusal comes from the user part.
    ctrl_get_register_policy(str("c2"), str("udp:127.0.0.1:5070"), str("<sip:99@pbx.example>;tag=a"),
                             str("<sip:99@pbx.example>"));
    drain();
    // message_values returns the first match, but the c1 answer was already taken off the queue,
    // so this one belongs to c2.
    p = message_values(take_srv_queue(), "SetRegisterPolicy");
    EXPECT_EQ(p["Found"], "false");
    // count tells an absent element from an empty one; operator[] would give an empty string for
    // both.
    EXPECT_EQ(p.count("Password"), 0u);
}

// Values a device chose travel as text, whatever markup they hold, and
// are stored as they were sent.
TEST_F(ControlSide, RequestValuesArriveUnchanged) {
    // Read as markup, this contact would end early and bring in a second Expires of 0 against the
    // 3600 sent with the request.
    const char* contact = "<sip:40@192.0.2.10:5060>;x=\"</Contact><Expires>0</Expires>\"";
    const char* agent = "</UserAgent><sns:RegisterExpires><Call-ID>x</Call-ID>&amp;";
    const char* www = "https://192.0.2.10/?a=1&b=<2>";
    ctrl_register_request(str("udp:192.0.2.10:5060"), str("\"<Forty>\" <sip:40@pbx.example>;tag=abc"),
                          str("<sip:40@pbx.example>"), str("call<1>&@phone"), 7, str("3600"), str(contact), str(),
                          str(), str(), str(www), str(agent), str("path, <b>"), str(), str());
    drain();
    // The Call-ID holds markup characters too, so the lookup succeeds if it was decoded exactly
    // once. A result of 0 means no row, hence the ASSERT before the row is read.
    int row = registrations.find(str("callid"), str("call<1>&@phone"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(registrations.get(row, str("contact")).to_string(), contact);
    EXPECT_EQ(registrations.get(row, str("user_agent")).to_string(), agent);
    EXPECT_EQ(registrations.get(row, str("www")).to_string(), www);
    EXPECT_EQ(registrations.get(row, str("from")).to_string(), "\"<Forty>\" <sip:40@pbx.example>;tag=abc");
    // The answer repeats the Call-ID and CSeq of the request, which ties it to that request.
    std::map<std::string, std::string> r = message_values(take_srv_queue(), "RegisterResponse");
    EXPECT_EQ(r["CallID"], "call<1>&@phone");
    EXPECT_EQ(r["CSeq"], "7");
    EXPECT_EQ(r["Code"], "200");

    // The removal of the record takes the row with it.
    ctrl_register_expires(str("call<1>&@phone"));
    drain();
    EXPECT_EQ(registrations.find(str("callid"), str("call<1>&@phone")), 0);
}

TEST_F(ControlSide, RefreshBodyArrivesAsSent) {
    std::string seen;
    // The handler lambda captures nothing and reaches the local string through this static
    // pointer, which is valid only while the test runs.
    static std::string* out;
    out = &seen;
    link_handler old = nullptr;
    // Replaces the RRU handler with one that just records the decoded Body, and keeps the previous
    // handler in old.
    set_ctrl_soap_handler(
        "RRU",
        [](const str& content) {
            str body;
            read_link_values(content, {{"Body", &body}});
            *out = body.to_string();
        },
        &old);
    ctrl_rru(str("c"), 1, str("60"), str("<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>"));
    drain();
    // The handler table outlives the test. Without this, a later RRU event would write through the
    // pointer to a string that no longer exists.
    set_ctrl_soap_handler("RRU", old);
    EXPECT_EQ(seen, "<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>");
}

TEST_F(ControlSide, PasswordQuestionIsAnswered) {
    ctrl_request_password(str("17"), str("40"), str("pbx.example"));
    drain();
    std::map<std::string, std::string> p = message_values(take_srv_queue(), "SendPassword");
    EXPECT_EQ(p["Index"], "17");
    EXPECT_EQ(p["Username"], "40");
    EXPECT_EQ(p["Password"], "p&w<rd>");

    // Two questions go through one drain: an unknown user in a known domain, then a known user in
    // an unknown domain. The answers are expected in the order asked, and the index shows which
    // question each belongs to.
    ctrl_request_password(str("18"), str("41"), str("pbx.example"));
    ctrl_request_password(str("19"), str("40"), str("nowhere.example.invalid"));
    drain();
    std::vector<std::string> c = take_srv_queue();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(body_of(c[0]), "<sns:SendPassword><Index>18</Index></sns:SendPassword>");
    // An unknown domain name falls back to the domain that owns
    // "localhost"; there is none here.
    EXPECT_EQ(body_of(c[1]), "<sns:SendPassword><Index>19</Index></sns:SendPassword>");
}
