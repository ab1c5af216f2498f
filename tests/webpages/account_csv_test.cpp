// The account CSV of a domain: order, quoting and the extension-only fields.
#include "webpages/account_csv.h"

#include <gtest/gtest.h>

#include <string>

#include "config/identity.h"
#include "core/csv_records.h"
#include "webpages_fixture.h"

using webpages_test::S;

namespace {

class account_csv : public webpages_test::fixture {
protected:
    int domain = 0;
    void SetUp() override {
        fixture::SetUp();
        domain = domains.create_row(false);
        domains.set(domain, str("name"), str("pbx.example"), false, false);
    }
    // An account of the type in the domain; the type's record gets the
    // display-name columns.
    int add(const char* name, const char* type, const char* display, const char* mac = "", const char* epid = "") {
        table& t = table_by_name(str(type));
        int record = t.create_row(false);
        t.set(record, str(std::string(type) == "extensions" ? "first_name" : "display"), str(display), false, false);
        if (*mac) t.set(record, str("mac"), str(mac), false, false);
        int u = users.create_row(false);
        users.set(u, str("type"), str(type), false, false);
        users.set(u, str("id"), str::format("%d", record), false, false);
        users.set(u, str("domain"), str::format("%d", domain), false, false);
        users.set(u, str("epid"), str(epid), false, false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("name"), str(name), false, false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("domain"), str::format("%d", domain), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
        return u;
    }
};

TEST_F(account_csv, order_quoting_and_extension_fields) {
    std::map<str, str> labels{{str("extensions"), str("Extension")}, {str("hunts"), str("Hunt group")}};
    int ten = add("1234567890", "extensions", "Ten", "001122334455", "1111111111");
    int abc = add("abc", "hunts", "Sales");
    int hundred = add("100", "extensions", "Smith; John", "a\"b", "e\"p");
    int nine = add("9", "extensions", "Nine", "aabbccddeeff", "2222222222");
    add("10", "attendants", "Reception");
    add("99", "extensions", "Other domain");
    users.set(users.last_row_id(), str("domain"), str("999"), false, false);
    (void)ten;
    (void)abc;
    (void)hundred;
    (void)nine;
    std::string csv = S(get_users_csv(domain, labels));
    // The display names as the account operations give them.
    auto display = [](int account) { return S(get_account_display_name(account)); };
    ASSERT_EQ(display(nine), "Nine");
    ASSERT_EQ(display(abc), "Sales");
    // Blanks sort before digits and digits before letters: 9, 10, 100, abc,
    // then the ten digits. A type without a label has an empty one; only
    // extensions have MAC and endpoint id, their quotes doubled.
    std::string expected = "9;Nine;Extension;\"aabbccddeeff\";\"2222222222\"\r\n"
                           "10;Reception;;\"\";\"\"\r\n"
                           "100;\"Smith; John\";Extension;\"a\"\"b\";\"e\"\"p\"\r\n"
                           "abc;Sales;Hunt group;\"\";\"\"\r\n"
                           "1234567890;Ten;Extension;\"001122334455\";\"1111111111\"\r\n";
    EXPECT_EQ(csv, expected);
    // Every line reads back as five fields with the CSV reader.
    str text = get_users_csv(domain, labels);
    str line = csv_next_line(text);
    line = csv_next_line(text);
    line = csv_next_line(text);
    EXPECT_EQ(S(csv_next_field(line, ';')), "100");
    EXPECT_EQ(S(csv_next_field(line, ';')), "Smith; John");
    EXPECT_EQ(S(csv_next_field(line, ';')), "Extension");
    EXPECT_EQ(S(csv_next_field(line, ';')), "a\"b");
    EXPECT_EQ(S(csv_next_field(line, ';')), "e\"p");
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(S(get_users_csv(domain + 7, labels)), "");
}

}  // namespace
