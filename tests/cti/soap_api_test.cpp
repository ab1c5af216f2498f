// The SOAP dispatcher: envelopes in any prefix and case, the table of
// request elements, several requests in one body, what is not an envelope,
// the rights each request needs, and the log that never shows a secret.
#include "cti/soap_api.h"

#include <gtest/gtest.h>

#include <string>

#include "config/lookup.h"
#include "cti/soap_requests.h"
#include "cti_fixture.h"
#include "web/http_session.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// Holds what one dispatcher call leaves behind. Status starts at 200 and both strings start empty,
// so a test can tell a value the dispatcher wrote from one it left alone.
struct result {
    int status = 200;
    std::string reason, answer;
};

// Each test sends a whole request body through run() and reads back status, reason and answer,
// then often looks at the tables or the log for side effects. The tables start with two domains,
// each holding one account with one registration. Expected numbers in the tests, such as the next
// users row and the registration counts, follow from exactly that set, so another account or
// registration here changes them.
class soap_api_test : public cti_tables {
protected:
    // The base set-up goes first because the calls after it already write to the tables. The order
    // of the two domains matters too: pbx.example takes row 1 and other.example row 2, and a later
    // case names row 2 literally.
    void SetUp() override {
        cti_tables::SetUp();
        d = add_domain("pbx.example");
        other = add_domain("other.example");
        a40 = add_account(d, "40");
        add_registration(d, a40, "");
        add_registration(other, add_account(other, "50"), "");
    }
    // Drives the dispatcher with a fresh session. Rights 0, the default, is the administrator, to
    // whom no request in these tests is refused; a higher number does not mean more rights. With
    // session_domain 0 the session gets no domain variable at all, which differs from a domain of
    // 0.
    result run(const std::string& body, unsigned rights = 0, int session_domain = 0) {
        http_session session(rights);
        if (session_domain) session.set_variable(str("domain"), dec(session_domain));
        result r;
        str reason, answer;
        // The status goes in by reference with its starting 200, as a web server would have set
        // it, and keeps that value unless the dispatcher changes it.
        soap_api_handle_request(session, str::from(body), r.status, reason, answer);
        r.reason = s(reason);
        r.answer = s(answer);
        return r;
    }
    // Wraps ready-made request markup without escaping it, so several requests can stand side by
    // side in one body and the caller must escape its own values.
    static std::string in_body(const std::string& requests) {
        return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" +
               requests + "</soapenv:Body></soapenv:Envelope>";
    }
    int d = 0, other = 0, a40 = 0;
};

TEST_F(soap_api_test, envelopes_and_request_names_in_any_prefix_and_case_give_the_same_answer) {
    // The set-up made accounts in users rows 1 and 2, so the next free row is 3. DBIndex takes no
    // row, which is why the number is still 3 for the last body in the list.
    const std::string expected = answer_of("<sns:DBIndexResponse><Index>3</Index></sns:DBIndexResponse>");
    // Besides prefix and case, the list varies what surrounds the request: a declaration and a
    // comment before the root, a Header before the Body, and unknown elements next to the Body and
    // next to the request. Unknown elements must be passed over without ending the search for a
    // request.
    const char* bodies[] = {
        "<soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Body><DBIndex><Table>users</Table></DBIndex>"
        "</soapenv:Body></soapenv:Envelope>",
        "<?xml version=\"1.0\"?><!-- before --><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body>"
        "<sns:DBIndex><sns:Table>users</sns:Table></sns:DBIndex></SOAP-ENV:Body></SOAP-ENV:Envelope>",
        "<envelope><body><dbindex><table>users</table></dbindex></body></envelope>",
        "<ENVELOPE><BODY><x:DBINDEX><TABLE>users</TABLE></x:DBINDEX></BODY></ENVELOPE>",
        "<Envelope><Header><invokeID>0042</invokeID></Header><Body><DBIndex><Table>users</Table></DBIndex>"
        "</Body></Envelope>",
        "<Envelope><Unknown/><Body><Nothing/><DBIndex><Table>users</Table></DBIndex></Body></Envelope>",
    };
    for (const char* b : bodies) {
        result r = run(b);
        EXPECT_EQ(r.status, 200) << b;
        EXPECT_EQ(r.reason, "Ok") << b;
        EXPECT_EQ(r.answer, expected) << b;
    }
}

TEST_F(soap_api_test, several_requests_all_run_and_the_last_one_answers) {
    // The DBGet reads the cell that the DBSet before it writes. Getting UTC+1 back therefore
    // proves that the first request ran, and ran before the second, although its own answer is not
    // seen.
    result r = run(in_body("<DBSet><Table>domains</Table><Index>" + std::to_string(d) +
                           "</Index><Column><Name>tz</Name><Value>UTC+1</Value></Column></DBSet>"
                           "<DBGet><Table>domains</Table><Index>" + std::to_string(d) +
                           "</Index><Column><Name>tz</Name></Column></DBGet>"));
    // The whole answer is compared, so a DBSetResponse left in front of the last answer would fail
    // here.
    EXPECT_EQ(r.answer, answer_of("<sns:DBGetResponse><Column><Name>tz</Name><Value>UTC+1</Value></Column>"
                                  "</sns:DBGetResponse>"));
}

TEST_F(soap_api_test, a_body_without_a_known_request_leaves_the_answer_as_the_web_server_set_it) {
    // Four ways to hold no known request: an element missing from the table of requests, an empty
    // Body, a Header without a Body, and an empty root. The root is an envelope in each, so none
    // of them is an error.
    const std::string bodies[] = {
        in_body("<SubtractCredit><Amount>5</Amount></SubtractCredit>"), in_body(""),
        "<Envelope><Header/></Envelope>", "<Envelope/>",
    };
    for (const std::string& b : bodies) {
        result r = run(b);
        // These are the values run() passed in, so the check is that the dispatcher wrote nothing,
        // not that it reported success.
        EXPECT_EQ(r.status, 200) << b;
        EXPECT_EQ(r.reason, "") << b;
        EXPECT_EQ(r.answer, "") << b;
    }
}

TEST_F(soap_api_test, what_is_not_an_envelope_gets_500_and_a_log_line) {
    test_support::marked_log log(true);
    struct {
        // The logged text carries the name of the root element. It is empty where no root could be
        // read, as with plain text or a document type in front of the envelope.
        std::string body, logged;
    } cases[] = {
        {"<Foo><Body><DBIndex><Table>users</Table></DBIndex></Body></Foo>",
         "SOAP: Unrecognized type Foo, expect envelope"},
        {"not xml at all", "SOAP: Unrecognized type , expect envelope"},
        // A document type is never read, so its entities are never expanded.
        {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<Envelope><Body><DBGet><Table>&b;</Table></DBGet></Body></Envelope>",
         "SOAP: Unrecognized type , expect envelope"},
    };
    for (const auto& c : cases) {
        // The second and third cases log the same text, so the count is compared with its value
        // before the call instead of with 1.
        int before = log.count(c.logged);
        result r = run(c.body);
        EXPECT_EQ(r.status, 500) << c.body;
        EXPECT_EQ(r.reason, "Not Implemented") << c.body;
        EXPECT_EQ(r.answer, "") << c.body;
        EXPECT_EQ(log.count(c.logged), before + 1) << c.body;
    }
}

TEST_F(soap_api_test, deep_nesting_and_unbalanced_markup_are_walked_without_recursion) {
    // Ten thousand levels would cost a recursive walker one stack frame each. The same string is
    // used twice below, inside a known request and directly in the Body.
    std::string deep;
    for (int i = 0; i < 10000; i++) deep += "<a>";
    for (int i = 0; i < 10000; i++) deep += "</a>";
    result r = run(in_body("<DBGet><Table>users</Table><Index>1</Index><Column>" + deep + "</Column></DBGet>"));
    // The nested elements are all named a, so the Column has no Name to look up and the response
    // element stays empty.
    EXPECT_EQ(r.answer, answer_of("<sns:DBGetResponse></sns:DBGetResponse>"));
    r = run(in_body(deep));
    EXPECT_EQ(r.answer, "");
    // The request is never closed and 5000 opening brackets follow. The root was still read as an
    // envelope, so the status stays 200; what DBIndex answers to such a body is left open on
    // purpose of this check being about the walk.
    r = run("<Envelope><Body><DBIndex><Table>users</Table>" + std::string(5000, '<'));
    EXPECT_EQ(r.status, 200);
}

// The cases spell out what each rights value may do. With 0 all is allowed; 1 may count
// registrations and create extensions in its own domain but not place calls; 2 and 3 may place
// calls but do neither of the others; 4 is refused DBGet, CreateExtension and MakeCall. The values
// are not ordered, so a plain comparison cannot replace the list for calls.
TEST_F(soap_api_test, each_request_needs_its_rights) {
    test_support::marked_log log(true);
    const std::string dbget = "<DBGet><Table>users</Table><Index>1</Index><Column><Name>type</Name></Column></DBGet>";
    const std::string own_count = "<CountRegistrations><Domain>pbx.example</Domain></CountRegistrations>";
    const std::string other_count = "<CountRegistrations><Domain>other.example</Domain></CountRegistrations>";
    const std::string all_count = "<CountRegistrations></CountRegistrations>";
    const std::string make_call = "<MakeCall><callingDevice>40</callingDevice></MakeCall>";
    const std::string dbget_ok =
        answer_of("<sns:DBGetResponse><Column><Name>type</Name><Value>extensions</Value></Column>"
                  "</sns:DBGetResponse>");
    const std::string dbget_no = answer_of("<sns:DBGetResponse></sns:DBGetResponse>");
    const std::string own_ok = answer_of("<sns:CountRegistrationsResponse><Result>1</Result>"
                                         "</sns:CountRegistrationsResponse>");
    // Both domains have exactly one registration from the set-up, so the two answers are the same
    // text. The total without a Domain is 1 + 1 = 2.
    const std::string other_ok = own_ok;
    const std::string all_ok = answer_of("<sns:CountRegistrationsResponse><Result>2</Result>"
                                         "</sns:CountRegistrationsResponse>");
    // A refused request outside the CSTA group still gets status 200 and its own response element,
    // just without children. The client sees no fault; the log line tells the difference.
    const std::string count_no = answer_of("<sns:CountRegistrationsResponse></sns:CountRegistrationsResponse>");
    struct {
        unsigned rights;
        // The table keeps references to the strings above, so they must be declared before it and
        // outlive it.
        const std::string& request;
        const std::string& expected;   // empty: the CSTA fault
        bool allowed;
    } cases[] = {
        {0, dbget, dbget_ok, true},        {1, dbget, dbget_no, false},       {2, dbget, dbget_no, false},
        {4, dbget, dbget_no, false},       {0, other_count, other_ok, true},  {1, own_count, own_ok, true},
        {1, other_count, count_no, false}, {1, all_count, count_no, false},   {0, all_count, all_ok, true},
        {2, own_count, count_no, false},   {3, own_count, count_no, false},
    };
    for (const auto& c : cases) {
        result r = run(in_body(c.request), c.rights, d);
        EXPECT_EQ(r.status, 200) << c.rights << c.request;
        EXPECT_EQ(r.answer, c.expected) << c.rights << c.request;
    }
    // DBGet is refused for rights 1, 2 and 4, which makes three lines. CountRegistrations is
    // refused for another domain and for the total with rights 1, and for the own domain with
    // rights 2 and 3, which makes four. A new refused case above has to raise these numbers.
    EXPECT_EQ(log.count("SOAP: Permission denied for DBGet"), 3);
    EXPECT_EQ(log.count("SOAP: Permission denied for CountRegistrations"), 4);

    // Handed on (to the administration and CSTA work) only with the rights.
    for (unsigned rights : {0u, 1u, 2u, 3u, 4u}) {
        // Each round gets its own name, 60 to 64, so an account found afterwards can only come
        // from the same round.
        std::string name = "6" + std::to_string(rights);
        result r = run(in_body("<CreateExtension><Extension>" + name + "</Extension><Domain>pbx.example</Domain>"
                               "</CreateExtension>"),
                       rights, d);
        // The row is looked up after the call because the expected answer contains it. A refused
        // request leaves 0 here.
        int created = find_user(d, str::from(name), false);
        EXPECT_EQ(created != 0, rights <= 1) << rights;
        EXPECT_EQ(r.answer, rights <= 1 ? answer_of("<sns:CreateExtensionResponse><Index>" + std::to_string(created) +
                                                     "</Index></sns:CreateExtensionResponse>")
                                        : answer_of("<sns:CreateExtensionResponse></sns:CreateExtensionResponse>"))
            << rights;
        r = run(in_body(make_call), rights, d);
        // Rights 1 is missing although it may create extensions: administering a domain does not
        // include placing calls.
        bool csta = rights == 0 || rights == 2 || rights == 3;
        // Handed on, the request naming no account gets the handler's own fault.
        EXPECT_EQ(r.answer.find("<csta:operation>invalidCalledDeviceID</csta:operation>") != std::string::npos, csta)
            << rights;
        // A refusal by the rights check puts the name of the CSTA operation into the reason as
        // well as into the fault. The next test relies on this to tell such a refusal from one
        // made by the handler.
        if (!csta) {
            EXPECT_EQ(r.status, 500) << rights;
            EXPECT_EQ(r.reason, "privilegeViolationOnSpecifiedDevice");
            EXPECT_NE(r.answer.find("<csta:operation>privilegeViolationOnSpecifiedDevice</csta:operation>"),
                      std::string::npos);
        }
    }
}

TEST_F(soap_api_test, a_console_login_controls_its_own_account_only) {
    // The session is built by hand because run() sets no id variable, and the id is what ties a
    // console login to its account.
    http_session console(3);
    console.set_variable(str("domain"), dec(d));
    console.set_variable(str("id"), dec(a40));
    int status = 200;
    str reason, answer;
    soap_api_handle_request(console,
                            str::from(in_body("<MakeCall><callingDevice>50@other.example</callingDevice>"
                                              "<calledDirectoryNumber>40</calledDirectoryNumber></MakeCall>")),
                            status, reason, answer);
    EXPECT_EQ(status, 500);
    // Rights 3 passes the check for MakeCall, so this refusal comes later: the calling device is
    // account 50 of the other domain while the session belongs to account 40. The fault names the
    // same operation as a missing right does, but the reason is the general one.
    EXPECT_EQ(s(reason), "Internal Server Error");
    EXPECT_NE(s(answer).find("<csta:operation>privilegeViolationOnSpecifiedDevice</csta:operation>"),
              std::string::npos);
}

TEST_F(soap_api_test, a_session_made_without_rights_has_none) {
    http_session nobody;
    // In the rights test above, 4 is refused whatever it asks for, so a session nobody has logged
    // in to starts without access.
    EXPECT_EQ(nobody.rights, 4);
}

TEST_F(soap_api_test, the_logged_body_hides_passwords_and_pins) {
    // Two rules are covered. An element whose own name is a secret has its content replaced,
    // whatever its prefix or case. In a Column the secret is told by the Name, which may come
    // after the Value, so the Value cannot be written out before the Column has been read.
    // Unclosed elements are masked as well, and an end tag inside CDATA or a comment does not end
    // its element.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<a><Password>s3</Password><x:web_pass a=\"1\">s4</x:web_pass><mb_PIN>12</mb_PIN><b>keep</b></a>",
         "<a><Password>****</Password><x:web_pass a=\"1\">****</x:web_pass><mb_PIN>****</mb_PIN><b>keep</b></a>"},
        {"<Column><Name>password</Name><Value>s5</Value></Column><Column><Name>tz</Name><Value>v</Value></Column>",
         "<Column><Name>password</Name><Value>****</Value></Column><Column><Name>tz</Name><Value>v</Value>"
         "</Column>"},
        {"<Column><Value>s6</Value><Name>mb_pin</Name></Column>",
         "<Column><Value>****</Value><Name>mb_pin</Name></Column>"},
        {"<Column><Name>password</Name><Value>s7</Value>", "<Column><Name>password</Name><Value>****</Value>"},
        {"<pass>", "<pass>****"},
        {"<Column><Name>web_pass</Name><Value><![CDATA[s8]]><!-- s9 --></Value></Column>",
         "<Column><Name>web_pass</Name><Value>****</Value></Column>"},
        {"<mb_pin><![CDATA[<x>1</x>]]></mb_pin><b>2</b>", "<mb_pin>****</mb_pin><b>2</b>"},
        {"<Column><Value><![CDATA[</Column>]]>s10</Value><!-- </Column> --><Name>password</Name></Column>",
         "<Column><Value>****</Value><!-- </Column> --><Name>password</Name></Column>"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(mask_soap_secrets(str(c.in))), c.out) << c.in;
    // Deep nesting is read in one pass (it once looked ahead to the end of
    // the body from every start tag, minutes for a 10 000-deep request).
    std::string open, close;
    // The text is about 700 000 bytes long. A scan to the end from each of the 100 000 start tags
    // would read some 55 thousand million bytes, so a return to that shows as a test that hardly
    // ends; no clock is checked.
    for (int k = 0; k < 100000; k++) open += "<a>", close += "</a>";
    EXPECT_EQ(s(mask_soap_secrets(str((open + "<password>p</password>" + close).c_str()))),
              open + "<password>****</password>" + close);

    test_support::marked_log log(true);
    // This goes through the dispatcher instead of the masking function, so it also proves that the
    // masked text is what reaches the log.
    run(in_body("<DBSet><Table>extensions</Table><Column><Name>password</Name><Value>hunter2</Value></Column>"
                "</DBSet>"));
    bool logged = false;
    // log_entries is read directly, so its mutex is held for the loop and up to the end of the
    // test. The holder is declared after the marked log and is therefore released before that one
    // is destroyed.
    mutex_holder h(log_mutex);
    for (const log_record& r : log_entries) {
        EXPECT_EQ(r.context.to_string().find("hunter2"), std::string::npos);
        // Without this flag the test would also pass if the request had not been logged at all.
        if (r.text == "Receive SOAP request via HTTP interface") logged = true;
    }
    EXPECT_TRUE(logged);
}

}  // namespace

namespace {

// A domain administrator's account, agent and extension requests stay in
// its own domain (named exactly, never through the "localhost" fallback)
// and never touch the columns that move an account or give it money.
TEST_F(soap_api_test, a_domain_administrator_stays_in_its_domain_and_off_the_administrator_columns) {
    test_support::marked_log log(true);
    // With this alias, a fallback from an unknown name to localhost would land in the other
    // domain. The request for nowhere.example would then create account 63 there, which is looked
    // for at the end.
    add_domain_alias(other, "localhost");
    // The row is remembered before the requests run, so the end of the test can show that the
    // DeleteExtension naming both domains removed nothing.
    int a50 = find_user(other, str("50"), false);
    users.set(a40, str("domain"), dec(d), false, false);
    const struct {
        std::string request;
        const char* element;
        bool allowed;
    } cases[] = {
        {"<CreateExtension><Extension>61</Extension><Domain>pbx.example</Domain></CreateExtension>",
         "CreateExtension", true},
        {"<CreateExtension><Extension>62</Extension><Domain>other.example</Domain></CreateExtension>",
         "CreateExtension", false},
        {"<CreateExtension><Extension>63</Extension><Domain>nowhere.example</Domain></CreateExtension>",
         "CreateExtension", false},
        // Whichever Domain the handler would read, each must be the own one.
        {"<DeleteExtension><Domain>other.example</Domain><Extension>50</Extension><Domain>pbx.example</Domain>"
         "</DeleteExtension>",
         "DeleteExtension", false},
        {"<CreateExtension><Extension>64</Extension><Domain>pbx.example</Domain><Type>acds</Type>"
         "</CreateExtension>",
         "CreateExtension", false},
        {"<CreatePaging><Name>71</Name><Domain>pbx.example</Domain><id>1</id></CreatePaging>", "CreatePaging",
         false},
        {"<CreateExtension><Extension>65</Extension><Domain>pbx.example</Domain><credit>100</credit>"
         "</CreateExtension>",
         "CreateExtension", false},
        {"<SetExtensionParameterRequest><Extension>40@pbx.example</Extension><Parameter>domain</Parameter>"
         "<Value>2</Value></SetExtensionParameterRequest>",
         "SetExtensionParameterRequest", false},
        {"<SetExtensionParameterRequest><Extension>40@pbx.example</Extension><Parameter>add-credit</Parameter>"
         "<Value>5</Value></SetExtensionParameterRequest>",
         "SetExtensionParameterRequest", false},
        {"<SetExtensionParameterRequest><Extension>50@other.example</Extension><Parameter>param1</Parameter>"
         "<Value>5</Value></SetExtensionParameterRequest>",
         "SetExtensionParameterRequest", false},
        {"<SetExtensionParameterRequest><Extension>40@pbx.example</Extension><Parameter>param1</Parameter>"
         "<Value>5</Value></SetExtensionParameterRequest>",
         "SetExtensionParameterRequest", true},
        {"<AgentLogin><Agent>50</Agent><Domain>other.example</Domain><Acd>80</Acd></AgentLogin>", "AgentLogin",
         false},
    };
    for (const auto& c : cases) {
        std::string denied = std::string("SOAP: Permission denied for ") + c.element;
        int before = log.count(denied);
        result r = run(in_body(c.request), 1, d);
        // A refusal adds exactly one line and an allowed request none, so a handler that ran but
        // failed for another reason is not mistaken for a refusal.
        EXPECT_EQ(log.count(denied), before + (c.allowed ? 0 : 1)) << c.request;
        // The refused answer is named after the request element plus Response. For
        // SetExtensionParameterRequest that gives SetExtensionParameterRequestResponse, while the
        // handler itself answers with SetExtensionParameterResponse.
        if (!c.allowed)
            EXPECT_EQ(r.answer, answer_of(std::string("<sns:") + c.element + "Response></sns:" + c.element +
                                          "Response>"))
                << c.request;
        // Several neighbouring cases are refused with the same text. A different line in between
        // keeps them from being folded into one repeat, which would leave the count where it was.
        write_log(LOG_GENERAL, 0, str("next case"), str::null);
    }
    EXPECT_GT(find_user(d, str("61"), false), 0);
    EXPECT_EQ(find_user(other, str("63"), false), 0);
    EXPECT_TRUE(users.has_row(a50));
    // The refused parameter asked for domain 2, which is the other domain, so an unchanged cell
    // shows that the account was not moved.
    EXPECT_EQ(s(users.get(a40, str("domain"))), std::to_string(d));
    EXPECT_EQ(s(users.get(a40, str("param1"))), "5");
    // Still empty, so the add-credit request wrote nothing either.
    EXPECT_EQ(s(users.get(a40, str("credit"))), "");
    // The administrator may do all of it.
    result r = run(in_body("<CreateExtension><Extension>66</Extension><Domain>other.example</Domain>"
                           "<credit>7</credit></CreateExtension>"));
    int created = find_user(other, str("66"), false);
    // The row is used as an index in the next check, so the test stops here if the account is
    // missing.
    ASSERT_GT(created, 0);
    EXPECT_EQ(s(users.get(created, str("credit"))), "7");
}

}  // namespace
