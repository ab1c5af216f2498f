#include "trunkcalls/money.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/table.h"
#include "trunkcalls_fixture.h"

namespace {

using namespace trunkcalls_test;

struct money_case {
    const char* a;
    const char* b;
    const char* expected;
};

// The documented cases first, then carries, borrows, results below zero,
// unequal fraction lengths, trailing zeros and texts that are no numbers.
const money_case add_cases[] = {
    {"1.5", "2.75", "4.25"},
    {"0.99", "0.01", "1.00"},
    {"3", "4", "7"},
    {"2", "0.5", "2.5"},
    {"", "0.5", "0.5"},
    {"1.5", "", "1.5"},
    {"1.5", "1.05", "2.55"},
    {"0.05", "0.05", "0.10"},
    {"1.10", "1", "2.10"},
    {"9.999", "0.001", "10.000"},
    {"-1.90", "0.05", "-1.95"},        // -0.10 + 0.05 = -0.05
    {"-1.90", "0.10", "0.00"},         // -0.10 + 0.10
    {"-3", "1", "-2"},
    {"-0.50", "0", "0.50"},            // a hand-written -0.50 reads as plus 0.50
    {"0.50", "0.50", "1.00"},
    {"abc", "1", "1"},
    {"-", "1", "1"},
    {".", "1", "1"},
    {"1..2", "0", "1.2"},              // runs of "." separate words
    {".5", "1", "6"},                  // leading "." skipped: reads as 5
    {"3000000000", "1", "3000000001"}, // beyond 32 bits
    {"0.0000000001", "0.0000000001", "0.0000000002"},  // more than 9 fraction digits
    {"999999999999999999", "1", "1000000000000000000"},
    {"0.999999999999999999", "0.000000000000000001", "1.000000000000000000"},
};

const money_case sub_cases[] = {
    {"1.00", "0.25", "0.75"},
    {"5", "2", "3"},
    {"0.10", "0.20", "-1.90"},
    {"1.5", "", "1.5"},
    {"", "1", "-1"},
    {"0", "0.1", "-1.9"},              // a tenth below zero: integer part -1
    {"10.05", "0.1", "9.95"},          // borrow across the point
    {"1", "0.001", "0.999"},
    {"2.50", "2.5", "0.00"},
    {"0.15", "0.10", "0.05"},
    {"0.05", "0.10", "-1.95"},         // below zero: -0.05
    {"-1.95", "0.10", "-1.85"},        // -0.05 - 0.10 = -0.15
    {"abc", "abc", "0"},
    {"3000000000", "5000000000", "-2000000000"},
};

TEST(money, add_and_sub_table) {
    for (const money_case& c : add_cases)
        EXPECT_EQ(S(decimal_add(str(c.a), str(c.b))), c.expected) << c.a << " + " << c.b;
    for (const money_case& c : sub_cases)
        EXPECT_EQ(S(decimal_sub(str(c.a), str(c.b))), c.expected) << c.a << " - " << c.b;
}

TEST(money, less_by_the_sign_of_the_difference) {
    const money_case cases[] = {
        {"0.10", "0.20", "true"}, {"0.20", "0.20", "false"}, {"0.20", "0.10", "false"},
        {"-1.90", "0", "true"},   {"2", "10", "true"},        {"10", "9.99", "false"},
        {"", "0.01", "true"},     {"0.01", "", "false"},      {"abc", "0", "false"},
    };
    for (const money_case& c : cases)
        EXPECT_EQ(decimal_less(str(c.a), str(c.b)) ? "true" : "false", std::string(c.expected))
            << c.a << " < " << c.b;
}

// A part of more than 18 digits cannot be held exactly: it reads as 0 and
// says so, instead of wrapping around into a wrong balance.
TEST(money, parts_beyond_18_digits_read_as_zero_with_a_log_line) {
    test_support::marked_log log(false);
    set_log_facility(LOG_APP, true);
    EXPECT_EQ(S(decimal_add(str("1000000000000000000"), str("1"))), "1");
    EXPECT_EQ(S(decimal_add(str("1.0000000000000000001"), str("1"))), "2");
    EXPECT_EQ(S(decimal_sub(str("0000000000000000000000005"), str("1"))), "4");  // leading zeros are no digits
    EXPECT_EQ(log.count("Money: a part of \"1000000000000000000\" has more than 18 digits, read as 0"), 1);
    EXPECT_EQ(log.count("Money: a part of \"1.0000000000000000001\" has more than 18 digits, read as 0"), 1);
    // A megabyte of digits: bounded, logged with the start of the text only.
    std::string huge(1 << 20, '7');
    EXPECT_EQ(S(decimal_add(str::from(huge), str("2.5"))), "2.5");
    EXPECT_EQ(log.count("Money: a part of \"" + huge.substr(0, 40) + "\" has more than 18 digits, read as 0"), 1);
}

struct credit_test : fixture {
    int domain = 0, own = 0, shared = 0;
    void SetUp() override {
        fixture::SetUp();
        domain = add_domain("dom");
        own = add_account(domain, "40");
        shared = add_account(domain, "41");
        users.set(own, str("credit"), str("5"), false, false);
        domains.set(domain, str("credit"), str("1.00"), false, false);
    }
};

TEST_F(credit_test, has_credit_on_own_and_domain_balance) {
    struct {
        const char* user_credit;
        const char* domain_credit;
        const char* amount;
        bool expected;
    } cases[] = {
        {"1.00", "", "1.00", true},   // an equal balance is enough
        {"0.99", "", "1.00", false},
        {"", "1.00", "1.00", true},   // empty users.credit: the domain's
        {"", "0.99", "1.00", false},
        {"", "", "0", true},          // no balance anywhere reads as 0
        {"", "", "0.01", false},
        {"2", "", "", true},          // an empty amount
        {"-1.90", "5", "", false},    // ... fails on a negative balance
        {"abc", "5", "0.01", false},  // an own balance that is no number reads as 0
    };
    for (const auto& c : cases) {
        users.set(shared, str("credit"), str(c.user_credit), false, false);
        domains.set(domain, str("credit"), str(c.domain_credit), false, false);
        EXPECT_EQ(has_credit(shared, str(c.amount)), c.expected)
            << c.user_credit << " / " << c.domain_credit << " covers " << c.amount;
    }
}

TEST_F(credit_test, charge_debits_own_row_or_domain_unchecked_and_saves) {
    // A saved row reaches the table's change callback.
    std::vector<std::string> saved;
    users.set_change_callback([&](table&, int row) { saved.push_back("users " + std::to_string(row)); });
    domains.set_change_callback([&](table&, int row) { saved.push_back("domains " + std::to_string(row)); });
    charge_credit(own, str("0.10"));
    EXPECT_EQ(S(users.get(own, str("credit"))), "4.90");
    EXPECT_EQ(S(domains.get(domain, str("credit"))), "1.00");

    charge_credit(shared, str("0.25"));
    EXPECT_EQ(S(users.get(shared, str("credit"))), "");
    EXPECT_EQ(S(domains.get(domain, str("credit"))), "0.75");
    users.set_change_callback(nullptr);
    domains.set_change_callback(nullptr);
    EXPECT_EQ(saved, (std::vector<std::string>{"users " + std::to_string(own), "domains " + std::to_string(domain)}));

    // Debits are not checked: the domain balance goes below zero.
    charge_credit(shared, str("0.80"));
    EXPECT_EQ(S(domains.get(domain, str("credit"))), "-1.95");
    EXPECT_FALSE(has_credit(shared, str("0")));

    // An empty amount leaves the balance as it is.
    charge_credit(own, str(""));
    EXPECT_EQ(S(users.get(own, str("credit"))), "4.90");
}

}  // namespace
