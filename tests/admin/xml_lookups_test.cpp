// The verify and lookup answers: the params answer byte for byte, trimming,
// disabled accounts, the first missing agent, the lookups by name and the
// display name of each destination type.
#include "admin/xml_lookups.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"

namespace {

std::string S(const str& s) { return s.to_string(); }
const std::string ok = "<?xml version=\"1.0\"?>\r\n<params><code>200</code><explanation>Ok</explanation></params>\r\n";
// Carries code 200 just like the plain Ok, so a reader has to look at the explanation to tell the
// two apart.
const std::string taken =
    "<?xml version=\"1.0\"?>\r\n<params><code>200</code><explanation>Already Exists</explanation></params>\r\n";
const std::string not_found =
    "<?xml version=\"1.0\"?>\r\n<params><code>404</code><explanation>Not Found</explanation></params>\r\n";
// Inserts the name as it is; a caller whose name has special characters must pass it already
// escaped.
std::string missing(const std::string& name) {
    return "<?xml version=\"1.0\"?>\r\n<params><code>404</code><explanation>Not Found</explanation><extension>" +
           name + "</extension></params>\r\n";
}

// Fixture with accounts that differ in one respect each: an enabled and a disabled extension, an
// enabled and a disabled service flag, and an extension in another domain. The disabled mark sits
// on the users row, whatever the type of the account.
class xml_lookups : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        other = add_domain("other.example");
        dd = dec(d);
        a40 = add_account(d, "40");
        a41 = add_account(d, "41");
        off = add_account(d, "50");
        users.set(off, str("disabled"), str("true"), false, false);
        flag = add_account(d, "night", "srvflags");
        flag_off = add_account(d, "holiday", "srvflags");
        users.set(flag_off, str("disabled"), str("true"), false, false);
        foreign = add_account(other, "60");
    }
    int d = 0, other = 0, a40 = 0, a41 = 0, off = 0, flag = 0, flag_off = 0, foreign = 0;
    str dd;
};

TEST_F(xml_lookups, verify_extension_and_service_flag_trim_and_skip_disabled_accounts) {
    // Every name goes through both checks. "night" is a service flag, yet it also counts as taken
    // for an extension: names are shared by all account types. Blanks are cut at the ends only, so
    // "4 0" does not become "40".
    const struct {
        const char* name;
        std::string extension, service_flag;
    } cases[] = {
        {"40", taken, not_found},
        {" \t40\r\n", taken, not_found},
        {"4 0", not_found, not_found},
        {"99", not_found, not_found},
        {"", not_found, not_found},
        {"50", not_found, not_found},          // disabled
        {"60", not_found, not_found},          // another domain's
        {"night", taken, ok},
        {"\tnight ", taken, ok},
        {"Night", not_found, not_found},       // names are exact
        {"holiday", not_found, not_found},     // a disabled flag
    };
    for (auto& c : cases) {
        EXPECT_EQ(S(verify_extension_xml(str(c.name), dd)), c.extension) << c.name;
        EXPECT_EQ(S(verify_service_flag_xml(str(c.name), dd)), c.service_flag) << c.name;
    }
    // No domain in the session finds nothing.
    EXPECT_EQ(S(verify_extension_xml(str("40"), str(""))), not_found);
}

TEST_F(xml_lookups, verify_agents_names_only_the_first_missing_agent) {
    // An empty or blank list has nobody missing and is Ok. A service flag passes as well, so the
    // type of the account is not checked. The first failure in list order decides: with "79 40 78"
    // the answer names 79, and 78 is not mentioned.
    const struct {
        const char* accounts;
        std::string answer;
    } cases[] = {
        {"", ok},
        {"   ", ok},
        {"40 41", ok},
        {"  40   41  night ", ok},
        {"40\r\n", ok},
        {"40 77 78", missing("77")},
        {"79 40 78", missing("79")},
        {"40 50", missing("50")},                  // disabled
        {"41 60", missing("60")},                  // another domain's
        {"40 a<b&\"c'", missing("a&lt;b&amp;&quot;c&apos;")},
    };
    for (auto& c : cases) EXPECT_EQ(S(verify_agents_xml(str(c.accounts), dd)), c.answer) << c.accounts;
}

TEST_F(xml_lookups, escaped_echo_keeps_the_answer_well_formed) {
    // The text holds no blank and is therefore one single name, echoed whole. Unescaped, it would
    // close the extension element and add a second code element.
    std::string a = S(verify_agents_xml(str("</extension><code>200</code>"), dd));
    EXPECT_EQ(a, missing("&lt;/extension&gt;&lt;code&gt;200&lt;/code&gt;"));
}

TEST_F(xml_lookups, id_and_type_by_name_answer_for_disabled_accounts_and_do_not_trim) {
    // These lookups differ from the verify answers in three ways: disabled accounts are found,
    // surrounding blanks make the name unknown, and a failure is empty text instead of a 404
    // answer.
    const struct {
        const char* name;
        std::string id, type;
    } cases[] = {
        {"40", std::to_string(a40), "extensions"},
        {"50", std::to_string(off), "extensions"},           // disabled: still answered
        {"holiday", std::to_string(flag_off), "srvflags"},
        {"night", std::to_string(flag), "srvflags"},
        {" 40", "", ""},                                      // not trimmed
        {"60", "", ""},                                       // another domain's
        {"", "", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(S(account_id_by_name(dd, str(c.name))), c.id) << c.name;
        EXPECT_EQ(S(account_type_by_name(dd, str(c.name))), c.type) << c.name;
    }
    // Counterpart to the empty result for "60" above: the account does exist and is found through
    // its own domain.
    EXPECT_EQ(S(account_id_by_name(dec(other), str("60"))), std::to_string(foreign));
    // A second alias leads to the same account.
    add_alias(a41, d, "alice");
    EXPECT_EQ(S(account_id_by_name(dd, str("alice"))), std::to_string(a41));
}

TEST_F(xml_lookups, destination_display_name_over_its_nine_types) {
    // The column names the cell that should be shown for the type: name for conferences and
    // orbits, display for the others. Calling cards are the exception handled in the loop.
    const struct {
        const char* type;
        table* rows;
        const char* column;
    } cases[] = {
        {"attendants", &attendants, "display"}, {"acds", &acds, "display"},   {"hunts", &hunts, "display"},
        {"ivrnodes", &ivrnodes, "display"},     {"srvflags", &srvflags, "display"},
        {"hoots", &hoots, "display"},           {"conferences", &conferences, "name"},
        {"orbits", &orbits, "name"},            {"callingcards", &callingcards, "display"},
    };
    for (auto& c : cases) {
        int row = c.rows->create_row(false);
        // Both cells are filled in every row, with different texts, so that reading the wrong
        // column fails the test.
        c.rows->set(row, str("display"), str("shown <d>"), false, false);
        c.rows->set(row, str("name"), str("named & n"), false, false);
        // Calling cards have a display cell too, but the expected answer is empty. The other texts
        // come back with "<" and "&" as stored, so whoever puts them into XML has to escape them.
        std::string expected = std::string(c.type) == "callingcards" ? ""
                               : std::string(c.column) == "name" ? "named & n"
                                                                 : "shown <d>";
        EXPECT_EQ(S(destination_display_name(row, str(c.type))), expected) << c.type;
        // An id without a row gives empty text for each type, just like the types outside the list
        // below.
        EXPECT_EQ(S(destination_display_name(row + 1000, str(c.type))), "") << c.type;
    }
    EXPECT_EQ(S(destination_display_name(1, str("extensions"))), "");
    EXPECT_EQ(S(destination_display_name(1, str(""))), "");
}

}  // namespace
