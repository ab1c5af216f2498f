// SOAP AddCredit: decimal sums on an account's or a domain's credit, and
// amounts the arithmetic cannot hold refused before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "cti/soap_requests.h"
#include "cti_fixture.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// The tests call the AddCredit handler directly, so no session or rights are involved. Each one
// compares both the answer and the stored credit cell, because a right answer alone would not show
// what was written.
class soap_credit_test : public cti_tables {
protected:
    void SetUp() override {
        cti_tables::SetUp();
        d = add_domain("pbx.example");
        a = add_account(d, "40");
    }
    static std::string balance(const std::string& credit) {
        return answer_of("<sns:AddCreditResponse><Ok>true</Ok><CreditBalance>" + credit +
                         "</CreditBalance></sns:AddCreditResponse>");
    }
    static std::string refused() { return answer_of("<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>"); }
    // A null extension leaves the element out altogether, which makes the handler credit the
    // domain. An empty string would instead send an empty Extension element.
    std::string add(const std::string& amount, const char* extension = "40") {
        std::string request = "<Domain>pbx.example</Domain><Amount>" + amount + "</Amount>";
        if (extension) request += std::string("<Extension>") + extension + "</Extension>";
        return s(soap_api_add_credit(str::from(request)));
    }
    int d = 0, a = 0;
};

TEST_F(soap_credit_test, amounts_are_added_as_decimals) {
    // The sum keeps as many decimals as the longer operand: 10.25 + 2.5 gives 12.75, and an empty
    // cell counts as nothing, so 3.50 keeps its last zero. The pair 10.99 + 0.02 = 11.01 carries
    // from the fraction into the whole part.
    const struct {
        const char* stored;
        const char* amount;
        const char* sum;
    } cases[] = {
        {"19.40", "0.75", "20.15"}, {"4.95", "0.07", "5.02"}, {"10.25", "2.5", "12.75"},
        {"10", "5", "15"},          {"", "3.50", "3.50"},    {"10.99", "0.02", "11.01"},
    };
    for (const auto& c : cases) {
        users.set(a, str("credit"), str(c.stored), false, false);
        EXPECT_EQ(add(c.amount), balance(c.sum)) << c.stored << " + " << c.amount;
        EXPECT_EQ(s(users.get(a, str("credit"))), c.sum);
    }
    // Without Extension the domain itself is credited.
    domains.set(d, str("credit"), str("1.5"), false, false);
    EXPECT_EQ(add("1.5", nullptr), balance("3.0"));
    EXPECT_EQ(s(domains.get(d, str("credit"))), "3.0");
}

TEST_F(soap_credit_test, bad_amounts_and_names_change_nothing) {
    test_support::marked_log log(true);
    users.set(a, str("credit"), str("10"), false, false);
    // Exponents, signs in a row, and a point without digits on either side are refused. So are ten
    // decimals and thirteen whole digits, each one more than in the largest accepted amount below.
    for (const char* amount : {"1e9", "abc", "0.0000000001", "99999999999999999999", "", "1.", ".5", "--1", "1.2.3",
                               "1234567890123"}) {
        int logged = log.count("Invalid SOAP message");
        EXPECT_EQ(add(amount), refused()) << amount;
        EXPECT_EQ(log.count("Invalid SOAP message"), logged + 1) << amount;
    }
    EXPECT_EQ(add("1", "99"), refused());
    EXPECT_EQ(log.count("User (99) not found"), 1);
    EXPECT_EQ(s(soap_api_add_credit(str("<Domain>nowhere.example</Domain><Amount>1</Amount>"))), refused());
    EXPECT_EQ(log.count("Worng domain name (nowhere.example)"), 1);
    // One check covers all the refusals above, since any of them could have changed this cell. It
    // also fixes the start of the last sum: 10 + 999999999999.999999999 has thirteen whole digits,
    // so the limit of twelve applies to the amount and not to the balance.
    EXPECT_EQ(s(users.get(a, str("credit"))), "10");
    // The largest accepted amount is still exact.
    EXPECT_EQ(add("999999999999.999999999"), balance("1000000000009.999999999"));
}

}  // namespace
