// A call to an emergency number mails the administrators (the call
// objects' listener for administrator e-mails): the subject and body name
// the caller and the number, the subject holds no line break, and a caller
// without extension dials an ordinary number that mails nobody.
#include <gtest/gtest.h>

#include "../calls/routing_fixture.h"
#include "config/lookup.h"
#include "messaging/system_email.h"

using namespace routing_fixture;

namespace {

// The extensions have no mailbox here: one that cannot be reached ends the
// call (480) in the attendant instead of being handed to its voicemail.
void without_mailboxes(std::initializer_list<int> accounts) {
    for (int a : accounts) set_ext(a, "mb_enable", "false");
}

class routing_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        without_mailboxes({a201, a202, a203});
    }
};

struct emergency_case {
    const char* edest;
    const char* dialled;
    const char* goes_to;  // empty: dialled out as dialled
};

class emergency_test : public routing_test_base, public ::testing::WithParamInterface<emergency_case> {};

TEST_P(emergency_test, emergency_numbers_go_to_the_callers_destinations) {
    const emergency_case& c = GetParam();
    set_setting(find_setting(str("email_list_performance")), str("ops@example.org"), false);
    take_system_email_outbox();
    set_ext(a201, "edest", c.edest);
    facility_log log(LOG_APP, 5);
    std::string uri = std::string("sip:") + c.dialled + "@pbx.example";
    route(a201, uri.c_str(), ("<" + uri + ">").c_str());
    std::vector<std::string> out = sent();
    EXPECT_EQ(col(call, "priority"), "911");
    EXPECT_EQ(col(call, "type"), "extcall");
    EXPECT_EQ(col(call, "to"), "<sip:202@pbx.example>");  // keeps what was there
    auto cid = commands(out, "SetDialogCID");
    std::string expect_number = *c.goes_to ? std::string("sip:") + c.goes_to + "@pbx.example" : uri;
    EXPECT_EQ(count_containing(log, "number " + expect_number + ")"), 1);
    if (*c.goes_to) {
        ASSERT_EQ(cid.size(), 1u);
        EXPECT_EQ(cid[0]["From"], std::string("\"") + c.goes_to + "\" <sip:" + c.goes_to + "@pbx.example>");
        EXPECT_EQ(log.count(std::string("Calling emergency number ") + c.goes_to + " from extension 201"), 1);
    } else {
        EXPECT_TRUE(cid.empty());
    }
    std::vector<system_email> mails = take_system_email_outbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(S(mails[0].subject).find(std::string("201 is calling ") + c.dialled + "!"), std::string::npos);
    EXPECT_EQ(S(mails[0].body).rfind(std::string("Account 201@pbx.example is calling the emergency number ") +
                                         c.dialled + " at ", 0),
              0u)
        << S(mails[0].body);
    EXPECT_EQ(S(mails[0].to), "ops@example.org");
}

INSTANTIATE_TEST_SUITE_P(numbers, emergency_test,
                         ::testing::Values(emergency_case{"100 200", "911", "100"},
                                           emergency_case{"100 200", "112", "200"},
                                           emergency_case{"100", "112", "100"},
                                           emergency_case{"  100   200 ", "112", "200"},
                                           emergency_case{"", "911", ""}));

TEST_F(routing_test, emergency_number_from_no_extension_is_ordinary) {
    set_setting(find_setting(str("email_list_performance")), str("ops@example.org"), false);
    take_system_email_outbox();
    route(0, "sip:911@pbx.example");
    EXPECT_EQ(col(call, "priority"), "");
    EXPECT_TRUE(take_system_email_outbox().empty());
    EXPECT_EQ(col(call, "type"), "extcall");
}

TEST_F(routing_test, emergency_mail_subject_holds_no_line_breaks) {
    set_setting(find_setting(str("email_list_performance")), str("ops@example.org"), false);
    take_system_email_outbox();
    cobjs.set(call, str("from"), str("<sip:evil\r\nBcc:x@pbx.example>"), false, false);
    route(a201, "sip:911@pbx.example");
    std::vector<system_email> mails = take_system_email_outbox();
    ASSERT_EQ(mails.size(), 1u);
    std::string subject = S(mails[0].subject);
    EXPECT_EQ(subject.find('\r'), std::string::npos);
    EXPECT_EQ(subject.find('\n'), std::string::npos);
}

}  // namespace
