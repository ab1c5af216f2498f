// The calling-card server exchange: the two request envelopes and their
// header lines as a server receives them, the log lines, the answers read
// and applied to the call, and answers that are not what they should be.
#include "trunkcalls/calling_card_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../calls/routing_fixture.h"
#include "calls/call_objects.h"
#include "core/soap_envelope.h"
#include "core/soap_notifications.h"
#include "trunkcalls/extcall.h"
#include "../common/loopback_collector.h"

using namespace routing_fixture;

namespace {

// The inner text goes in as it stands, without escaping, so a caller must write a value such as
// <sip:1@x> as &lt;sip:1@x&gt; itself. The declared prefix is soap, while the elements inside may
// carry another prefix or none.
std::string envelope(const std::string& inner) {
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"x\"><soap:Body>" + inner +
           "</soap:Body></soap:Envelope>";
}

class card_server_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        cobjs.set(call, str("id"), str("abc@host"), false, false);
        cobjs.set(call, str("type"), str("extcall"), false, false);
        cobjs.set(call, str("state"), str("connected"), false, false);
        card = add_account(d, "800", "callingcards");
        cobjs.set(call, str("iu"), dec(card), false, false);
        // wait_server is the state in which an answer moves the call on. The tests put it back
        // before a further answer when they need to tell a fresh change from the result of the
        // step before.
        cobjs.set(call, str("is"), str("wait_server"), false, false);
        carrier = incoming_fixture::add_trunk(d, "carrier", {{"reg_registrar", "gw.example:5080"}});
        // The card account and account 201 share one plan, so a granted number finds the carrier
        // under either account's plan.
        int plan = dial_plan.create_row(false);
        users.set(card, str("dial_plan"), dec(plan), false, false);
        users.set(a201, str("dial_plan"), dec(plan), false, false);
        // The entry's id column holds the row number of the plan it belongs to, not a number of
        // its own. Without that link the plan would have no entry and a granted call no trunk.
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(plan), false, false);
        dial_plan_entry.set(e, str("preference"), str("10"), false, false);
        dial_plan_entry.set(e, str("trunk"), dec(carrier), false, false);
        dial_plan_entry.set(e, str("pattern"), str("*"), false, false);
    }
    // Hands an answer straight to the callback, with no network between. The first argument is the
    // context: the call's row number as decimal text, by which the callback finds the call again.
    void answer(int status, const std::string& body) {
        calling_card_web_callback(dec(call), str("127.0.0.1:80"), str("/card"), status, B(body), str());
    }
    int card = 0, carrier = 0;
};

TEST_F(card_server_test, envelopes_in_order_escaped_parameters_only_when_set) {
    EXPECT_EQ(S(soap_body_calling_card_login(str("c<1"), str("7"), str("a&b@pbx.example"), str("\"Al\" <sip:201@x>"),
                                             str("<sip:800@x>"))),
              S(soap_envelope_start) + "<env:Body><sns:CallingCardLogin><CallID>c&lt;1</CallID><UniqueID>7</UniqueID>"
              "<Account>a&amp;b@pbx.example</Account><From>&quot;Al&quot; &lt;sip:201@x&gt;</From>"
              "<To>&lt;sip:800@x&gt;</To></sns:CallingCardLogin></env:Body>" + S(soap_envelope_end));
    // The arguments are not in the order of the elements: the destination is passed before the
    // from and to values but written after them. The empty second parameter leaves out its
    // element, and the third keeps its number, so Parameter3 follows Parameter1 directly.
    EXPECT_EQ(S(soap_body_calling_card_credit(str("c"), str("7"), str("201@x"), str("9785550100"), str("f"), str("t"),
                                              str("p1"), str(), str("p'3"))),
              S(soap_envelope_start) + "<env:Body><sns:CallingCardCredit><CallID>c</CallID><UniqueID>7</UniqueID><Account>201@x</Account>"
              "<From>f</From><To>t</To><Destination>9785550100</Destination><Parameter1>p1</Parameter1>"
              "<Parameter3>p&apos;3</Parameter3></sns:CallingCardCredit></env:Body>" + S(soap_envelope_end));
}

TEST_F(card_server_test, requests_reach_the_server_with_their_header_lines_and_log_lines) {
    struct {
        bool login;
        const char* headers;
        const char* element;
        const char* log5;
    } cases[] = {
        {true, "SOAPAction: CallingCardLogin\r\nContent-Type: text/xml\r\n", "<sns:CallingCardLogin>",
         "SOAP: Authenticate user 201@pbx.example"},
        {false, "SOAPAction: CallingCardCredit\r\nContent-Type: application/xml\r\n", "<sns:CallingCardCredit>",
         "SOAP: Request credit for 201@pbx.example"},
    };
    // The value comes back as Parameter2 of the credit request. The check below expects the
    // closing tag of the request right after it, which also shows that the unset third parameter
    // adds nothing.
    users.set(a201, str("param2"), str("gold"), false, false);
    for (auto& c : cases) {
        SCOPED_TRACE(c.element);
        loopback_collector server;
        facility_log soap(LOG_SOAP, 9);
        // A marker that tells the two requests apart: a login overwrites i1 with the account
        // number 201, while a credit request must leave "old" in place.
        cobjs.set(call, str("i1"), str("old"), false, false);
        {
            extcall h(call, 0);
            if (c.login) h.login(B(server.url("/card")), str("201"));
            else h.request_credit(B(server.url("/card")), str("201"), str("9785550100"));
        }
        EXPECT_EQ(soap.count(c.log5), 1);
        EXPECT_EQ(soap.count("SOAP: Request"), 1);
        EXPECT_EQ(col(call, "is"), "wait_server");
        EXPECT_EQ(col(call, "i1"), c.login ? "201" : "old");
        std::string request = server.receive_request();
        // The test has to stop on an empty request. There find would return npos, npos + 4 wraps
        // round to 3, and substr from position 3 of an empty string throws.
        ASSERT_FALSE(request.empty()) << "no request reached the server";
        // The 11 characters include the blank after the path, so a longer path that merely begins
        // with /card does not pass.
        EXPECT_EQ(request.substr(0, 11), "POST /card ");
        // Both header lines are searched as one string, so this also fixes their order and that
        // nothing stands between them.
        EXPECT_NE(request.find(c.headers), std::string::npos);
        size_t body = request.find("\r\n\r\n") + 4;
        EXPECT_EQ(request.substr(body, S(soap_envelope_start).size()), S(soap_envelope_start));
        // The UniqueID is the call's row number, the same value that answer() passes as context.
        // The bare number 201 given to the request has become a full address with the domain.
        EXPECT_NE(request.find(std::string(c.element) + "<CallID>5</CallID><UniqueID>" + S(dec(call)) +
                               "</UniqueID><Account>201@pbx.example</Account>"),
                  std::string::npos);
        if (!c.login) {
            EXPECT_NE(request.find("<Parameter2>gold</Parameter2></sns:"), std::string::npos);
        }
    }
}

// Element names match in either case and with or without a prefix, and Call-ID is read like
// CallID. Values are stricter: Found counts when it is "true", so "TRUE" reads as false. The
// method name is kept as the answer spells it, without its prefix.
TEST_F(card_server_test, answers_are_read_as_fields) {
    struct {
        std::string body;
        bool envelope;
        const char* method;
        bool found;
        const char* pin;
        int duration;
        const char* call_id;
    } cases[] = {
        {envelope("<ns:CallingCardLogin><CallID>c1</CallID><Found>true</Found><PIN>12</PIN></ns:CallingCardLogin>"),
         true, "CallingCardLogin", true, "12", 0, "c1"},
        {envelope("<CallingCardLogin><Call-ID>c2</Call-ID><found>TRUE</found></CallingCardLogin>"), true,
         "CallingCardLogin", false, "", 0, "c2"},
        {envelope("<CallingCardCredit><DURATION>60</DURATION></CallingCardCredit>"), true, "CallingCardCredit",
         false, "", 60, ""},
        {"<envelope><body><callingcardlogin><Found>true</Found></callingcardlogin></body></envelope>", true,
         "callingcardlogin", true, "", 0, ""},
        {"<Other><Body/></Other>", false, "", false, "", 0, ""},
        {"not xml at all", false, "", false, "", 0, ""},
        {"", false, "", false, "", 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A new object for each case, so that a field filled by the case before cannot satisfy a
        // check here. Fields missing from the answer are expected as false, 0 or empty.
        calling_card_answer a;
        EXPECT_EQ(parse_calling_card_answer(B(c.body), a), c.envelope);
        EXPECT_EQ(S(a.method), c.method);
        EXPECT_EQ(a.found, c.found);
        EXPECT_EQ(S(a.pin), c.pin);
        EXPECT_EQ(a.duration, c.duration);
        EXPECT_EQ(S(a.call_id), c.call_id);
    }
}

// A login is accepted when Found is exactly "true", and then the credit decides: 0.75 leads to
// "empty", while 5 goes on to enter_pin if the answer holds a PIN and to numw if not.
TEST_F(card_server_test, login_answers_move_the_dialogue) {
    struct {
        std::string fields;
        const char* state;
        const char* pin;
    } cases[] = {
        {"<Found>true</Found><Credit>5</Credit><PIN>4711</PIN>", "enter_pin", "4711"},
        {"<Found>true</Found><Credit>5</Credit>", "numw", ""},
        {"<Found>true</Found><Credit>0.75</Credit>", "empty", ""},
        {"<Found>TRUE</Found><Credit>5</Credit>", "id_not_exist", "x"},
        {"<Found>false</Found>", "id_not_exist", "x"},
        {"<found>true</found><credit>9</credit><pin>1</pin>", "enter_pin", "1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fields);
        cobjs.set(call, str("is"), str("wait_server"), false, false);
        // The marker shows whether i2 was written. An accepted login stores the PIN even when
        // there is none, which empties the column; a refused one leaves "x" standing.
        cobjs.set(call, str("i2"), str("x"), false, false);
        answer(200, envelope("<CallingCardLogin><CallID>5</CallID>" + c.fields + "</CallingCardLogin>"));
        EXPECT_EQ(col(call, "is"), c.state);
        EXPECT_EQ(col(call, "i2"), c.pin);
    }
    // A From in the answer replaces the caller's address; the answer is
    // logged whole.
    facility_log soap(LOG_SOAP, 9);
    // The address is escaped in the body and must arrive in the from column decoded, with its
    // angle brackets.
    std::string body = envelope("<CallingCardLogin><Found>true</Found><From>&lt;sip:1@x&gt;</From></CallingCardLogin>");
    answer(200, body);
    EXPECT_EQ(col(call, "from"), "<sip:1@x>");
    EXPECT_EQ(soap.count("SOAP: Response"), 1);
}

TEST_F(card_server_test, credit_answers_dial_with_the_talk_time_or_refuse) {
    cobjs.set(call, str("i1"), str("201"), false, false);
    cobjs.set(call, str("i3"), str("9785550999"), false, false);
    // The answer's three numbers replace the one chosen before. i3 keeps the whole list, but a
    // single dialog is started, to the first number.
    answer(200, envelope("<CallingCardCredit><CallID>5</CallID><Duration>60</Duration>"
                         "<Destination>9785550100 9785550200 9785550300</Destination></CallingCardCredit>"));
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0]["URI"].find("9785550100"), std::string::npos);
    EXPECT_EQ(col(call, "i3"), "9785550100 9785550200 9785550300");
    EXPECT_EQ(col(call, "i5"), "60");
    EXPECT_EQ(col(call, "is"), "noise");
    EXPECT_EQ(col(call, "state"), "alerting");
    // At answer the talk time arms the hang-up.
    extcall(call, 0).on_answer();
    // The granted 60 held in i5 is sent as 60 * 1000 = 60000. The loop looks for the hang-up
    // timeout among those sent, since others may stand beside it.
    bool armed = false;
    for (auto& t : commands(sent(), "SetDialogTimeout"))
        if (t["Arg1"] == "hang-up" && t["Expires"] == "60000") armed = true;
    EXPECT_TRUE(armed);
    // Removes the legs left by the first dialling, so the next answer again finds the caller's leg
    // alone.
    for (int r : legs.select(str("ref"), dec(call), 100, 0, false))
        if (r != primary) legs.delete_row(r);

    // No destination: the number already chosen.
    cobjs.set(call, str("i3"), str("9785550999"), false, false);
    answer(200, envelope("<CallingCardCredit><Duration>30</Duration></CallingCardCredit>"));
    starts = commands(sent(), "StartDialog");
    // One start, not two: sent() must not hand out the StartDialog of the first answer again.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0]["URI"].find("9785550999"), std::string::npos);
    // No time granted.
    cobjs.set(call, str("is"), str("wait_server"), false, false);
    // A duration of 0 is a refusal, even though i3 still holds a number that could be dialled.
    answer(200, envelope("<CallingCardCredit><Duration>0</Duration></CallingCardCredit>"));
    EXPECT_EQ(col(call, "is"), "permission");
}

TEST_F(card_server_test, failed_strange_and_orphaned_answers) {
    {
        facility_log app(LOG_APP, 3);
        // The status decides before the body matters: a failed request ends like a refused login.
        // Status 0, used below for a request without any answer, is treated the same way.
        answer(500, "<html/>");
        EXPECT_EQ(col(call, "is"), "id_not_exist");
        EXPECT_EQ(app.count("CallingCard: Received http code 500"), 1);
        cobjs.set(call, str("is"), str("wait_server"), false, false);
        answer(0, "");
        EXPECT_EQ(col(call, "is"), "id_not_exist");
        EXPECT_EQ(app.count("CallingCard: Received http code 0"), 1);
    }
    // Not an envelope, another method, or none: nothing changes.
    for (const std::string& body :
         {std::string("Plain 200 Ok"), envelope("<CallingCardLogout><Found>true</Found></CallingCardLogout>"),
          envelope(""), std::string(10 * 1024 * 1024, '<'), "<Envelope>" + std::string(100000, 'x')}) {
        // The last two bodies are about size and missing ends: 10 * 1024 * 1024 = 10485760 opening
        // brackets, and an envelope that is never closed. Reading them has to finish and leave the
        // state alone.
        cobjs.set(call, str("is"), str("wait_server"), false, false);
        answer(200, body);
        EXPECT_EQ(col(call, "is"), "wait_server");
    }
    // A URL the client cannot use is answered as no answer at all.
    {
        facility_log app(LOG_APP, 3);
        // The failure is reported before login() returns, so the state can be read on the next
        // line without waiting for a server.
        extcall(call, 0).login(str("ftp://card.example/"), str("201"));
        EXPECT_EQ(col(call, "is"), "id_not_exist");
        EXPECT_EQ(app.count("CallingCard: Received http code 0"), 1);
    }
    // The caller's leg has gone: treated as not found, logged by call id.
    {
        facility_log app(LOG_APP, 3);
        cobjs.set(call, str("is"), str("wait_server"), false, false);
        legs.delete_row(primary);
        // Found is true here, yet the call is refused because there is no leg left to go on with.
        // The logged id is the one in the answer, not the id column of the call.
        answer(200, envelope("<CallingCardLogin><CallID>gone-1</CallID><Found>true</Found></CallingCardLogin>"));
        EXPECT_EQ(col(call, "is"), "id_not_exist");
        EXPECT_EQ(app.count("CallingCard: Unknown Call gone-1"), 1);
        cobjs.set(call, str("is"), str("wait_server"), false, false);
        // The method in the answer picks the refusal: a credit answer ends in permission where the
        // login above ended in id_not_exist, although 9 would have been a valid grant.
        answer(200, envelope("<CallingCardCredit><Call-ID>gone-2</Call-ID><Duration>9</Duration></CallingCardCredit>"));
        EXPECT_EQ(col(call, "is"), "permission");
        EXPECT_EQ(app.count("CallingCard: Unknown Call gone-2"), 1);
    }
    // A context naming no call object, or another type of call, reaches no call.
    calling_card_web_callback(str("999"), str(), str(), 500, str(), str());
    calling_card_web_callback(str("x"), str(), str(), 200, B(envelope("<CallingCardLogin/>")), str());
    // Looking up an unknown context must not create the row as a side effect.
    EXPECT_FALSE(cobjs.has_row(999));
    cobjs.set(call, str("type"), str("attendant"), false, false);
    cobjs.set(call, str("is"), str("menu"), false, false);
    // Status 500 would move an extcall to id_not_exist. The type check has to come first, or the
    // attendant's own menu state would be overwritten.
    answer(500, "");
    EXPECT_EQ(col(call, "is"), "menu");
}

TEST_F(card_server_test, a_card_with_a_server_logs_in_the_account_and_asks_for_talk_time) {
    loopback_collector server;
    // The server's URL belongs to the calling-card record behind the account, not to the account's
    // own row, hence record_of.
    callingcards.set(record_of(card), str("server"), B(server.url("/card")), false, false);
    cobjs.set(call, str("is"), str("enter_extension"), false, false);
    // A new extcall handles each key, so the digits typed so far must live in the call's columns
    // and not in the object.
    for (const char* k : {"2", "0", "1"}) extcall(call, 0).on_dtmf(str(k));
    EXPECT_EQ(col(call, "is"), "enter_extension") << "with a server the number ends with #";
    extcall(call, 0).on_dtmf(str("#"));
    EXPECT_EQ(col(call, "is"), "wait_server");
    EXPECT_NE(server.receive_request().find("<Account>201@pbx.example</Account>"), std::string::npos);
    answer(200, envelope("<CallingCardLogin><Found>true</Found><Credit>3</Credit></CallingCardLogin>"));
    EXPECT_EQ(col(call, "is"), "numw");
    // Puts the number where typed digits are gathered, in place of ten key presses. The # then
    // sends it as the Destination of the credit request.
    cobjs.set(call, str("i6"), str("9785550100"), false, false);
    extcall(call, 0).on_dtmf(str("#"));
    EXPECT_EQ(col(call, "is"), "wait_server");
    std::string request = server.receive_request();
    EXPECT_NE(request.find("<Destination>9785550100</Destination>"), std::string::npos);
    EXPECT_TRUE(commands(sent(), "StartDialog").empty()) << "nothing dialled before the server grants time";
}

}  // namespace
