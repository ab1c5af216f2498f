// Form values as the form parser stores them.
#include "web/form_values.h"

#include <gtest/gtest.h>

#include <string>

#include "web_fixture.h"

namespace {

std::string S(const str& t) { return t.to_string(); }

TEST(set_form_value, lower_case_name_trimmed_value_replaced) {
    std::map<str, str> fields;
    set_form_value(fields, str("Login_Account"), str(" \t\r\n40 1\t\r\n "));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(S(fields[str("login_account")]), "40 1");
    set_form_value(fields, str("LOGIN_ACCOUNT"), str("41"));
    EXPECT_EQ(fields.size(), 1u);
    EXPECT_EQ(S(fields[str("login_account")]), "41");
    set_form_value(fields, str("x"), str(" \r\n"));
    EXPECT_EQ(S(fields[str("x")]), "");
    // Only ASCII letters change case; other bytes and inner blanks stay.
    set_form_value(fields, str("\xc3\x84Z"), str("a\v"));
    EXPECT_EQ(S(fields[str("\xc3\x84z")]), "a\v");
}

}  // namespace
