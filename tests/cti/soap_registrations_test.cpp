// The SOAP registration queries: what CountRegistrations counts, what
// GetRegistrations lists, their refusals, and the escaping of the texts a
// phone chose.
#include "cti/soap_registrations.h"

#include <gtest/gtest.h>

#include <string>

#include "cti_fixture.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// Fixture for the two registration queries, run against one small table. Domain d has four
// accounts and other has one. SetUp adds six rows: four plain registrations in d, one in other,
// and one "dialog" subscription. Every expected number below follows from these rows, so a row
// added here changes the counts of the tests.
class soap_registrations_test : public cti_tables {
protected:
    void SetUp() override {
        cti_tables::SetUp();
        d = add_domain("pbx.example");
        other = add_domain("other.example");
        a40 = add_account(d, "40");
        a41 = add_account(d, "41");
        idle = add_account(d, "42");
        off = add_account(d, "43");
        // The account is disabled but keeps the registration row added below, so it can be refused
        // by name while its row still counts for the domain.
        users.set(off, str("disabled"), str("true"), false, false);
        b50 = add_account(other, "50");
        add_registration(d, a40, "", "sip:40@192.0.2.1", "Phone A");
        add_registration(d, a40, "", "sip:40@192.0.2.2", "Phone B");
        add_registration(d, a41, "", "sip:41@192.0.2.3", "Phone C");
        // The subscription belongs to account 40 and watches account 41. It reuses the contact of
        // Phone A, is left out of each count, and appears in the list for 40 with Target 41.
        add_registration(d, a40, "dialog", "sip:40@192.0.2.1", "Phone A", a41);
        add_registration(d, off, "", "sip:43@192.0.2.4", "Off");
        add_registration(other, b50, "", "sip:50@192.0.2.5", "Other");
    }
    // Passes only the inner content of the request, without envelope or request element.
    static std::string count(const std::string& content) {
        return s(soap_api_count_registrations(str::from(content)));
    }
    // The answer for a successful count. Zero is also a Result, which differs from the refusal,
    // where the response element is empty.
    static std::string result(int n) {
        return answer_of("<sns:CountRegistrationsResponse><Result>" + std::to_string(n) +
                         "</Result></sns:CountRegistrationsResponse>");
    }
    int d = 0, other = 0, a40 = 0, a41 = 0, idle = 0, off = 0, b50 = 0;
};

// The scope depends on which elements are present. User with Domain counts one account, so 40
// gives 2 and its dialog row is skipped. Domain alone gives 4 for pbx.example: two rows of 40, one
// of 41 and one of the disabled 43. Without a Domain the whole system is counted, 4 + 1 = 5, even
// if a User is given. Element names match in any case and with any of the prefixes tried. An
// unknown or disabled account, or an unknown domain, gets the empty response.
TEST_F(soap_registrations_test, count_by_account_domain_or_system_without_subscriptions) {
    const std::string none = answer_of("<sns:CountRegistrationsResponse></sns:CountRegistrationsResponse>");
    struct {
        std::string content, expected;
    } cases[] = {
        {"<User>40</User><Domain>pbx.example</Domain>", result(2)},
        {"<x:user>40</x:user><X:DOMAIN>pbx.example</X:DOMAIN>", result(2)},
        {"<User>42</User><Domain>pbx.example</Domain>", result(0)},
        {"<User>43</User><Domain>pbx.example</Domain>", none},
        {"<User>99</User><Domain>pbx.example</Domain>", none},
        {"<Domain>pbx.example</Domain>", result(4)},
        {"<Domain>other.example</Domain>", result(1)},
        {"<User>40</User>", result(5)},
        {"", result(5)},
        {"<Domain>nowhere.example</Domain>", none},
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.content), c.expected) << c.content;

    // A name no domain claims goes to the owner of "localhost".
    add_domain_alias(d, "localhost");
    // The same request was refused in the loop above. With the alias in place it resolves to d, so
    // the domain count is 4 again and account 40 has its 2 rows.
    EXPECT_EQ(count("<Domain>nowhere.example</Domain>"), result(4));
    EXPECT_EQ(count("<User>40</User><Domain>nowhere.example</Domain>"), result(2));
}

TEST_F(soap_registrations_test, get_lists_every_row_with_type_target_and_escaped_texts) {
    // Account 42 has no other row, so the whole answer can be compared. Both texts carry markup
    // that would end the Device element or open a second Registration if it were copied as it is.
    add_registration(d, idle, "", "<sip:42@192.0.2.9>;x=\"&\"", "evil</Device></Registration><Registration>");
    std::string r = s(soap_api_get_registrations(str("<Extension>42</Extension><Domain>pbx.example</Domain>")));
    EXPECT_EQ(r, answer_of("<sns:GetRegResponse><Registration><Type>REGISTER</Type><Target>42</Target>"
                           "<Contact>&lt;sip:42@192.0.2.9&gt;;x=&quot;&amp;&quot;</Contact>"
                           "<Device>evil&lt;/Device&gt;&lt;/Registration&gt;&lt;Registration&gt;</Device>"
                           "</Registration></sns:GetRegResponse>"));

    // Unlike the count, the list includes the dialog row. Rows come in the order SetUp added them,
    // an empty event is shown as REGISTER, and any other event by its own name.
    r = s(soap_api_get_registrations(str("<Extension>40</Extension><Domain>pbx.example</Domain>")));
    EXPECT_EQ(r, answer_of("<sns:GetRegResponse>"
                           "<Registration><Type>REGISTER</Type><Target>40</Target><Contact>sip:40@192.0.2.1</Contact>"
                           "<Device>Phone A</Device></Registration>"
                           "<Registration><Type>REGISTER</Type><Target>40</Target><Contact>sip:40@192.0.2.2</Contact>"
                           "<Device>Phone B</Device></Registration>"
                           "<Registration><Type>dialog</Type><Target>41</Target><Contact>sip:40@192.0.2.1</Contact>"
                           "<Device>Phone A</Device></Registration></sns:GetRegResponse>"));

    // A row without a watched account has no Target.
    int bare = add_registration(d, b50, "", "c", "u");
    // Clearing the watched account must drop the Target element altogether, not leave it empty.
    // Account 50 already has a row from SetUp, so the test searches for this one instead of
    // comparing the whole answer.
    registrations.set(bare, str("tuser"), str(""), false, false);
    r = s(soap_api_get_registrations(str("<Extension>50</Extension><Domain>other.example</Domain>")));
    EXPECT_NE(r.find("<Registration><Type>REGISTER</Type><Contact>c</Contact><Device>u</Device></Registration>"),
              std::string::npos);
}

// Here both Extension and Domain are required, whereas the count accepts either one missing. All
// refusals give the same answer, so only the log tells a missing element from an unknown domain or
// account. A disabled account is logged as not found.
TEST_F(soap_registrations_test, get_refusals_log_their_reason) {
    test_support::marked_log log(true);
    const std::string refused = answer_of("<sns:GetRegResponse><Ok>false</Ok></sns:GetRegResponse>");
    struct {
        std::string content, logged;
    } cases[] = {
        {"<Extension>40</Extension>", "Invalid SOAP message"},
        {"<Domain>pbx.example</Domain>", "Invalid SOAP message"},
        {"<Extension>40</Extension><Domain>nowhere.example</Domain>", "Worng domain name (nowhere.example)"},
        {"<Extension>99</Extension><Domain>pbx.example</Domain>", "User (99) not found"},
        {"<Extension>43</Extension><Domain>pbx.example</Domain>", "User (43) not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(soap_api_get_registrations(str::from(c.content))), refused) << c.content;
        // One log spans the loop and two cases share a text, so the check is a minimum.
        EXPECT_GE(log.count(c.logged), 1) << c.content;
    }
    // Known account without rows: an empty answer element.
    EXPECT_EQ(s(soap_api_get_registrations(str("<Extension>42</Extension><Domain>pbx.example</Domain>"))),
              answer_of("<sns:GetRegResponse></sns:GetRegResponse>"));
}

}  // namespace
