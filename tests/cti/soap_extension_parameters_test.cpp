// SOAP SetExtensionParameterRequest and ResetExtensionParameterRequest: the
// order of the parameter rules, the dial plan by name, credit and the reset
// that keeps or clears the secrets.
#include <gtest/gtest.h>

#include <string>

#include "cti/soap_requests.h"
#include "cti_fixture.h"
#include "messaging/account_events.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// Account 40 has its data in two places, its users row and its extension record, and the tests
// check which of the two a parameter reaches. One dial plan belongs to the account's domain and
// one to the other domain, so a lookup by name alone would find both.
class soap_extension_parameters_test : public cti_tables {
protected:
    void SetUp() override {
        cti_tables::SetUp();
        // The list of messaging requests is shared by the tests in the program, so entries of an
        // earlier test have to go first.
        messaging_requests.clear();
        d = add_domain("pbx.example");
        other = add_domain("other.example");
        a = add_account(d, "40");
        users.set(a, str("domain"), dec(d), false, false);
        plan = dial_plan.create_row(false);
        dial_plan.set(plan, str("name"), str("Local"), false, false);
        dial_plan.set(plan, str("domain"), dec(d), false, false);
        int foreign = dial_plan.create_row(false);
        dial_plan.set(foreign, str("name"), str("Foreign"), false, false);
        dial_plan.set(foreign, str("domain"), dec(other), false, false);
    }
    static std::string answer(const std::string& children) {
        return answer_of("<sns:SetExtensionParameterResponse>" + children + "</sns:SetExtensionParameterResponse>");
    }
    // The value is placed in the markup as it stands, so a test has to write it escaped, as the
    // one for first_name does.
    std::string set(const char* parameter, const char* value, const char* extension = "40@pbx.example") {
        return s(soap_api_set_extension_parameter(str::from(std::string("<Extension>") + extension +
                                                            "</Extension><Parameter>" + parameter +
                                                            "</Parameter><Value>" + value + "</Value>")));
    }
    std::string cell(const char* column) { return s(users.get(a, str(column))); }
    // Looks the record up from the account on each call, so the value read is the present one even
    // after a reset.
    std::string setting(const char* column) { return s(extensions.get(record_of(a), str(column))); }
    int d = 0, other = 0, a = 0, plan = 0;
};

TEST_F(soap_extension_parameters_test, parameters_follow_the_rule_order) {
    test_support::marked_log log(true);
    const std::string yes = answer("<Ok>true</Ok>"), no = answer("<Ok>false</Ok>");
    // dial_plan by name, without an Ok element either way.
    EXPECT_EQ(set("dial_plan", "Local"), answer(""));
    // The plan is sent by name but stored as its row number, and in the users row: the extension
    // record stays empty.
    EXPECT_EQ(cell("dial_plan"), std::to_string(plan));
    EXPECT_EQ(setting("dial_plan"), "");
    EXPECT_EQ(set("dial_plan", "Foreign"), answer(""));
    // A row number is taken as a name too, and no plan is called that, so the cell keeps its
    // value. The answer is the same for success and failure; a client can tell them apart only by
    // reading the cell.
    EXPECT_EQ(set("dial_plan", std::to_string(plan).c_str()), answer(""));
    EXPECT_EQ(cell("dial_plan"), std::to_string(plan));
    EXPECT_EQ(log.count("SetExtensionParameterRequest: Dial plan Foreign not found in domain pbx.example"), 1);

    users.set(a, str("credit"), str("4.95"), false, false);
    // Follows the decimal rules of AddCredit: 4.95 + 0.07 = 5.02, and an amount with an exponent
    // is refused without touching the cell.
    EXPECT_EQ(set("add-credit", "0.07"), yes);
    EXPECT_EQ(cell("credit"), "5.02");
    EXPECT_EQ(set("add-credit", "1e9"), no);
    EXPECT_EQ(cell("credit"), "5.02");

    EXPECT_EQ(set("first_name", "&lt;Ann&gt;"), yes);     // extensions
    EXPECT_EQ(setting("first_name"), "<Ann>");
    EXPECT_EQ(set("param1", ""), yes);                     // users
    EXPECT_EQ(set("param2", "x"), yes);
    EXPECT_EQ(cell("param2"), "x");
    // Parameter names are compared with case, so this one falls through all the rules and ends as
    // unknown, while the lower-case spelling below is accepted and its value does not matter.
    EXPECT_EQ(set("Check-Sync", ""), no);
    EXPECT_EQ(log.count("Unknown parameter Check-Sync"), 1);
    EXPECT_EQ(set("check-sync", "ignored"), yes);

    // Not an extension, not found, or disabled: false and nothing logged.
    add_account(d, "80", "acds");
    // The number of lines is compared instead of one text, so a message of any kind from the three
    // requests would fail.
    int before = (int)log.lines().size();
    EXPECT_EQ(set("param2", "y", "80@pbx.example"), no);
    EXPECT_EQ(set("param2", "y", "99@pbx.example"), no);
    // The account exists, but without its domain the name does not lead to it.
    EXPECT_EQ(set("param2", "y", "40"), no);
    EXPECT_EQ((int)log.lines().size(), before);
    EXPECT_EQ(cell("param2"), "x");
}

TEST_F(soap_extension_parameters_test, reset_keeps_the_secrets_unless_told_otherwise) {
    // Leaving the element out keeps the secrets, and so does TRUE in capitals. An element that is
    // present but empty counts as a no and clears them, so empty and absent must not be treated
    // alike.
    const struct {
        const char* keep_element;
        bool kept;
    } cases[] = {{"", true}, {"<KeepPassword>TRUE</KeepPassword>", true}, {"<KeepPassword>no</KeepPassword>", false},
                 {"<KeepPassword></KeepPassword>", false}};
    for (const auto& c : cases) {
        // The reset of the round before emptied these cells, so they are filled again. The first
        // name is cleared in each case and shows that the reset ran even where the secrets are
        // kept.
        int record = record_of(a);
        extensions.set(record, str("password"), str("pw"), false, false);
        extensions.set(record, str("mb_pin"), str("1234"), false, false);
        extensions.set(record, str("first_name"), str("Ann"), false, false);
        // Cleared in each round, or the update from the first reset would satisfy the check in the
        // later ones.
        messaging_requests.clear();
        std::string r = s(soap_api_reset_extension_parameter(
            str::from(std::string("<Extension>40@pbx.example</Extension>") + c.keep_element)));
        EXPECT_EQ(r, answer("<Ok>true</Ok>")) << c.keep_element;
        EXPECT_EQ(setting("first_name"), "") << c.keep_element;
        EXPECT_EQ(setting("password"), c.kept ? "pw" : "") << c.keep_element;
        EXPECT_EQ(setting("mb_pin"), c.kept ? "1234" : "") << c.keep_element;
        bool mwi = false;
        // The account's row number is part of the text, so an update for another account does not
        // count. Other requests may stand in the list as well.
        for (const str& line : messaging_requests) mwi |= line.to_string() == "update_mwi " + std::to_string(a) + " 0";
        EXPECT_TRUE(mwi) << c.keep_element;
    }
    // An unknown extension is reported as false in the same response element, which is the one of
    // SetExtensionParameter for the reset too.
    EXPECT_EQ(s(soap_api_reset_extension_parameter(str("<Extension>99@pbx.example</Extension>"))),
              answer("<Ok>false</Ok>"));
}

}  // namespace
