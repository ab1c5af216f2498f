// Length of the country code of a "+" number, against the table of the
// fixture, and the display forms that split a number there.
#include "config/country_code.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/number_format.h"

namespace {

TEST(country_code, every_digit_pair_as_the_table_gives_it) {
    std::ifstream in(std::string(TOLVARD_FIXTURES) + "/provisioning/country_code_lengths.txt");
    ASSERT_TRUE(in) << "fixture missing";
    int pairs = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int length;
        std::string pair;
        words >> length;
        while (words >> pair) {
            EXPECT_EQ(country_code_length(str::from("+" + pair + "1234")), length) << pair;
            pairs++;
        }
    }
    EXPECT_EQ(pairs, 100);
    const struct {
        const char* number;
        int length;
    } cases[] = {{"+1", 0}, {"+49", 2}, {"+353", 3}, {"4930", 0}, {"+4a", 0}, {"", 0}, {"+", 0}, {"+0", 0}};
    for (const auto& c : cases) EXPECT_EQ(country_code_length(str(c.number)), c.length) << c.number;
}

TEST(country_code, display_forms_split_at_the_country_code) {
    test_support::reset_tables();
    domains.set(1, str("name"), str("de.example"), false, false);
    domains.set(1, str("country_code"), str("49"), false, false);
    domains.set(2, str("name"), str("us.example"), false, false);
    domains.set(2, str("country_code"), str("1"), false, false);
    const struct {
        int domain;
        const char* number;
        const char* shown;
    } cases[] = {
        {1, "+281234567", "+28-1234567"}, {1, "+831234567", "+83-1234567"}, {1, "+891234567", "+89-1234567"},
        {1, "+801234567", "+801-234567"}, {1, "+3531234567", "+353-1234567"}, {1, "+4930123", "030123"},
        {2, "+281234567", "011-28-1234567"}, {2, "+891234567", "011-89-1234567"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_number_for_display(c.domain, str(c.number)).to_string(), c.shown) << c.number;
    test_support::reset_tables();
}

}  // namespace
