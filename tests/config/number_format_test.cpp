// Global and local telephone number forms, the display form, and languages.
#include <gtest/gtest.h>

#include "config/identity.h"
#include "config/number_format.h"
#include "config_fixture.h"
#include "core/log.h"
#include "config/country_code.h"
#include "config/phone_number.h"

namespace {

std::string s(const str& v) { return v.to_string(); }

struct conversion {
    const char* country;
    const char* area;
    const char* number;
    const char* expected;
};

class number_format_test : public config_test {
protected:
    int domain_with(const char* country, const char* area) {
        domains.clear();
        return add_domain("d.example", country, area);
    }
};

TEST_F(number_format_test, to_global_number) {
    const conversion cases[] = {
        // North American plan, area 212
        {"1", "212", "2125551234", "+12125551234"},
        {"1", "212", "5551234", "+15551234"},          // 555 before the area rule
        {"1", "212", "6661234", "+12126661234"},
        {"1", "212", "15551234", "+15551234"},
        {"1", "212", "01149301234567", "+49301234567"},
        {"1", "212", "12125551234", "+12125551234"},
        {"1", "212", "666123", "666123"},               // cannot convert
        {"1", "2120", "6661234", "6661234"},           // area of four characters
        {"1", "212", "0111234", "+1234"},
        // country 49, area 030
        {"49", "030", "0307654321", "+49307654321"},
        {"49", "030", "00441234567", "+441234567"},
        {"49", "030", "7654321", "+49307654321"},
        {"49", "-", "7654321", "+497654321"},
        {"49", "", "7654321", "7654321"},               // cannot convert
        {"49", "30", "7654321", "+49307654321"},
        // unchanged: short, not only digits, no usable country code
        {"49", "030", "12345", "12345"},
        {"49", "030", "112", "112"},
        {"49", "030", "*7654321", "*7654321"},
        {"49", "030", "765432#", "765432#"},
        {"49", "030", "+49307654321", "+49307654321"},
        {"49", "030", "76 54321", "76 54321"},
        {"", "030", "07654321", "07654321"},
        {" 49", "030", "07654321", "07654321"},
        {"-1", "030", "07654321", "07654321"},
        {"49", "030", "", ""},
    };
    for (const conversion& c : cases) {
        int d = domain_with(c.country, c.area);
        EXPECT_EQ(s(to_global_number(d, str(c.number))), c.expected)
            << c.country << "/" << c.area << " " << c.number;
    }
}

TEST_F(number_format_test, cannot_convert_is_logged) {
    captured_log logs;
    int d = domain_with("1", "212");
    EXPECT_EQ(s(to_global_number(d, str("666123"))), "666123");
    EXPECT_EQ(logs.count("Cannot convert number 666123 into global format"), 1);
    d = domain_with("49", "");
    EXPECT_EQ(s(to_global_number(d, str("7654321"))), "7654321");
    EXPECT_EQ(logs.count("Cannot convert number 7654321 into global format"), 1);
    d = domain_with("", "");
    EXPECT_EQ(s(to_global_number(d, str("7654321"))), "7654321");
    EXPECT_EQ(logs.count("Cannot convert number 7654321 into global format"), 1);
}

TEST_F(number_format_test, convert_takes_the_area_as_given) {
    EXPECT_EQ(s(convert_to_global_number(str("1"), str("0212"), str("6661234"))), "6661234");
    EXPECT_EQ(s(convert_to_global_number(str("49"), str("030"), str("7654321"))), "+49307654321");
    EXPECT_EQ(s(convert_to_global_number(str("49"), str("0030"), str("7654321"))), "+490307654321");
}

TEST_F(number_format_test, to_local_number) {
    const conversion cases[] = {
        {"49", "030", "+49307654321", "7654321"},
        {"49", "030", "+49897654321", "0897654321"},
        {"49", "030", "+490307654321", "7654321"},      // one zero after the country code goes
        {"49", "030", "+33123456789", "0033123456789"},
        {"49", "-", "+49307654321", "0307654321"},
        {"49", "", "+49307654321", "0307654321"},
        {"1", "212", "+12125551234", "2125551234"},
        {"1", "212", "+15551234", "5551234"},
        {"1", "212", "+449876543210", "011449876543210"},
        {"1", "212", "+121255512345", "011121255512345"},
        // unchanged
        {"49", "030", "+4930", "+4930"},
        {"49", "030", "07654321", "07654321"},
        {"", "030", "+49307654321", "+49307654321"},
        {"x", "030", "+49307654321", "+49307654321"},
    };
    for (const conversion& c : cases) {
        int d = domain_with(c.country, c.area);
        EXPECT_EQ(s(to_local_number(d, str(c.number))), c.expected)
            << c.country << "/" << c.area << " " << c.number;
    }
}

TEST_F(number_format_test, format_number_for_display) {
    const conversion cases[] = {
        {"1", "212", "+12125551234", "212-555-1234"},
        {"1", "212", "+15551234", "555-1234"},
        {"1", "212", "+442071234567", "011-44-2071234567"},
        {"1", "212", "+35312345678", "011-353-12345678"},
        {"1", "212", "+79161234567", "011-7-9161234567"},
        {"49", "030", "+49307654321", "0307654321"},
        {"49", "030", "+12125551234", "+1-212-555-1234"},
        {"49", "030", "+33123456789", "+33-123456789"},
        {"49", "030", "+35312345678", "+353-12345678"},
        {"49", "030", "+1212555123", "+1-212555123"},
        // unchanged
        {"49", "030", "+4930", "+4930"},
        {"49", "030", "0307654321", "0307654321"},
        {"", "", "+49307654321", "+49307654321"},
    };
    for (const conversion& c : cases) {
        int d = domain_with(c.country, c.area);
        EXPECT_EQ(s(format_number_for_display(d, str(c.number))), c.expected)
            << c.country << "/" << c.area << " " << c.number;
    }
}

TEST_F(number_format_test, missing_domain_leaves_numbers_alone) {
    EXPECT_EQ(s(to_global_number(99, str("07654321"))), "07654321");
    EXPECT_EQ(s(to_local_number(99, str("+49307654321"))), "+49307654321");
    EXPECT_EQ(s(format_number_for_display(99, str("+49307654321"))), "+49307654321");
}

TEST_F(number_format_test, absurd_numbers) {
    int d = domain_with("49", "030");
    std::string digits(100000, '7');
    str global = to_global_number(d, str::from(digits));
    EXPECT_EQ(global.length(), 100005);
    EXPECT_EQ(to_local_number(d, global).length(), 100000);
    EXPECT_EQ(format_number_for_display(d, global).length(), 100003);
    std::string junk = "0\r\n\0\x01\xff" + digits;
    EXPECT_EQ(s(to_global_number(d, str::from(junk))), junk);
}

TEST(country_code_length, table) {
    struct {
        const char* number;
        int length;
    } cases[] = {
        {"+12125551234", 1}, {"+79161234567", 1}, {"+4930", 2},  {"+442071234567", 2}, {"+20123", 2},
        {"+27123", 2},       {"+353123", 3},      {"+212123", 3}, {"+880123", 3},      {"+98123", 2},
        {"+0123", 0},        {"+1", 0},           {"", 0},        {"4930123", 0},      {"+a9123", 0},
        {"+9", 0},           {"+86123", 2},       {"+852123", 3}, {"+420123", 3},      {"+599123", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(country_code_length(str(c.number)), c.length) << c.number;
}

TEST_F(number_format_test, normalize_phone_number) {
    int d = domain_with("49", "030");
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"030 / 765-43.21", "+49307654321"}, {"(030) 7654321", "+49307654321"}, {"+49 30 7654321", "+49307654321"},
        {"12 34", "1234"},                   {"7654 321x", "7654 321x"},        {"76+54321", "76+54321"},
        {"", ""},                            {"alice", "alice"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(normalize_phone_number(d, str(c.text))), c.expected) << c.text;
}

TEST_F(number_format_test, web_languages_fall_back_to_en) {
    int d = add_domain("lang.example");
    int a = add_account(d, "100");
    set_setting_raw(s_language_web, str());
    EXPECT_EQ(s(get_web_language()), "en");
    EXPECT_EQ(s(get_domain_web_language(d)), "en");
    EXPECT_EQ(s(get_user_web_language(a)), "en");
    set_setting_raw(s_language_web, str("fr"));
    EXPECT_EQ(s(get_user_web_language(a)), "fr");
    domains.set(d, str("lang_web"), str("de"), false, false);
    EXPECT_EQ(s(get_user_web_language(a)), "de");
    set_extension(a, "lang_web", "nl");
    EXPECT_EQ(s(get_user_web_language(a)), "nl");
    EXPECT_EQ(s(get_user_web_language(0)), "fr");
}

}  // namespace
