/*
 * Checks how numbers, From and To addresses and whole address sets are rewritten for a call that
 * leaves through a trunk. Each test writes cells of the domain, user, trunk or extension tables,
 * calls a formatting function and compares the resulting text. The fixture supplies one domain,
 * two accounts and one trunk, and the two helpers from() and to() differ in the last argument they
 * pass, which selects the From or To rules. Cells keep their value until a test overwrites them,
 * so within a test the order of the writes decides what a later expectation sees.
 */
#include "trunkcalls/number_styles.h"

#include <gtest/gtest.h>

#include <string>

#include "config/identity.h"
#include "trunkcalls_fixture.h"

namespace {

using namespace trunkcalls_test;

struct number_styles_test : fixture {
    // Row indices in the config tables, not extension numbers: u100 is the row of account "100".
    int domain = 0, trunk = 0, u100 = 0, u200 = 0;
    void SetUp() override {
        // The override replaces the base SetUp, so it has to be called explicitly, and before rows
        // are added.
        fixture::SetUp();
        domain = add_domain("dom");
        // Country 49 and area 30 explain the expected numbers in the later tests: with no style
        // chosen, "+49301777" loses "+49" and gains "0", giving "0301777".
        domains.set(domain, str("country_code"), str("49"), false, false);
        domains.set(domain, str("area_code"), str("30"), false, false);
        u100 = add_account(domain, "100");
        u200 = add_account(domain, "200");
        trunk = add_trunk(domain, "carrier", "gw.example:5080");
    }
    // Changes one cell of the trunk under test; the value stays for the following expectations, so
    // a case that needs it empty must clear it.
    void trunk_cell(const char* column, const char* value) { trunks.set(trunk, str(column), str(value), false, false); }
    std::string from(const char* address, bool emergency = false) {
        return S(trunk_format_address(domain, trunk, emergency, str(address), false));
    }
    std::string to(const char* address) { return S(trunk_format_address(domain, trunk, false, str(address), true)); }
};

TEST_F(number_styles_test, style_table) {
    struct row {
        const char* country;
        const char* area;
        const char* style;
        const char* number;
        const char* expected;
    };
    // With country 49 and area 30, "row" cuts "+49301234" to "1234", turns "+4989123" into
    // "089123" and "+441234" into "00441234". An area written "030" matches like "30". Without an
    // area the national form "0301234" remains, and without a country the number goes out as
    // international with "00". A bare "+" becomes "00", since only the plus is replaced.
    const row rows[] = {
        {"49", "30", "nanpa", "+12125551234", "2125551234"},
        {"49", "30", "nanpa", "+49301234", "01149301234"},
        {"49", "30", "nanpa2", "+12125551234", "12125551234"},
        {"49", "30", "nanpa2", "+441234", "011441234"},
        {"49", "30", "row", "+49301234", "1234"},
        {"49", "30", "row", "+4989123", "089123"},
        {"49", "30", "row", "+441234", "00441234"},
        {"49", "030", "row", "+49301234", "1234"},
        {"49", "", "row", "+49301234", "0301234"},
        {"", "30", "row", "+49301234", "0049301234"},
        {"49", "30", "row2", "+49301234", "0049301234"},
        {"49", "30", "plus", "+49301234", "+49301234"},
        {"49", "30", "noplus", "+49301234", "49301234"},
        // Any other style, the empty one included: by the country code.
        {"49", "30", "", "+49301234", "0301234"},
        {"49", "30", "", "+12125551234", "0012125551234"},
        {"49", "30", "other", "+4989123", "089123"},
        {"1", "212", "", "+12125551234", "2125551234"},
        {"1", "212", "", "+49301234", "01149301234"},
        {"", "", "", "+49301234", "0049301234"},
        {"49", "30", "", "+", "00"},
    };
    for (const row& r : rows) {
        // The formatter is given only the trunk, so country and area code reach it through the
        // domain the trunk belongs to.
        domains.set(domain, str("country_code"), str(r.country), false, false);
        domains.set(domain, str("area_code"), str(r.area), false, false);
        trunk_cell("glob", r.style);
        EXPECT_EQ(S(trunk_format_number(trunk, str(r.number))), r.expected)
            << r.country << "/" << r.area << " " << r.style << " " << r.number;
    }
    // Numbers without "+" pass every style unchanged.
    std::string long_number(200, '7');
    for (const char* style : {"nanpa", "nanpa2", "row", "row2", "plus", "noplus", "", "other"}) {
        trunk_cell("glob", style);
        // The 200-digit number would expose a length limit or truncation in the formatter.
        for (const std::string& n : {std::string("0301234"), std::string("911"), std::string(""), long_number})
            EXPECT_EQ(S(trunk_format_number(trunk, str::from(n))), n) << style;
    }
    // A trunk row that is gone reads as the empty style of no domain.
    EXPECT_EQ(S(trunk_format_number(9999, str("+49301234"))), "0049301234");
}

TEST_F(number_styles_test, addresses_that_are_not_local_accounts) {
    // tel "false": every address as it came.
    trunk_cell("tel", "false");
    // Would turn the caller 100 into 500, which shows that tel "false" wins over it. It stays set
    // below, where the callers are not local accounts and so keep their own numbers.
    trunk_cell("remote_party", "*:500");
    EXPECT_EQ(from("<sip:100@dom>"), "<sip:100@dom>");
    EXPECT_EQ(to("<sip:+4989123@dom;user=phone>"), "<sip:+4989123@dom;user=phone>");
    trunk_cell("tel", "");
    // user=phone numbers in the trunk's style; unchanged when the style
    // gives the same number.
    EXPECT_EQ(from("\"Bob\" <sip:+4989123@x;user=phone>"), "\"Bob\" <sip:089123@x;user=phone>");
    EXPECT_EQ(to("<sip:0301234@x;user=phone>;tag=a"), "<sip:0301234@x;user=phone>;tag=a");
    // Outside parties pass untouched.
    EXPECT_EQ(from("<sip:5551234@carrier.example>"), "<sip:5551234@carrier.example>");
}

TEST_F(number_styles_test, calling_number_of_a_local_caller) {
    // The single word "*:500": every local caller presents 500.
    trunk_cell("remote_party", "*:500");
    EXPECT_EQ(from("<sip:100@dom>"), "<sip:500@dom;user=phone>");
    EXPECT_EQ(from("<sip:200@dom>"), "<sip:500@dom;user=phone>");

    // "100:501 500": 100 presents 501; another caller its caller-ID number
    // on the trunk, else the prefix and its own number, else 500.
    trunk_cell("remote_party", "100:501 500");
    // The caller ID is stored in "+" form and still passes through the trunk's style, hence
    // "0301777" in the result.
    users.set(u200, str("ani"), str("+49301777"), false, false);
    EXPECT_EQ(from("<sip:100@dom>"), "<sip:501@dom;user=phone>");
    EXPECT_EQ(from("<sip:200@dom>"), "<sip:0301777@dom;user=phone>");
    // Each source must be emptied before the next one in the order can show: first the caller ID,
    // then the prefix.
    users.set(u200, str("ani"), str(), false, false);
    trunk_cell("prefix", "030555");
    EXPECT_EQ(from("<sip:200@dom>"), "<sip:030555200@dom;user=phone>");
    trunk_cell("prefix", "");
    EXPECT_EQ(from("<sip:200@dom>"), "<sip:500@dom;user=phone>");

    // Words that name no number are passed over.
    trunk_cell("remote_party", ": abc: *:");
    EXPECT_EQ(from("<sip:200@dom>"), "<sip:200@dom;user=phone>");
    // The number was already 200 in the case before, so the registrar alone decides here: without
    // one, the address comes back without "user=phone".
    trunk_cell("reg_registrar", "");
    EXPECT_EQ(from("<sip:200@dom>"), "<sip:200@dom>");
}

TEST_F(number_styles_test, emergency_number_for_the_from_only) {
    table& extensions = table_by_name(str("extensions"));
    // The emergency number sits in the extensions row that the user's id cell points to, not in
    // the users row.
    extensions.set(users.get(u200, str("id")).to_int(), str("eani"), str("+49301911"), false, false);
    // Both numbers are set, so the flag alone decides: 0301911 for an emergency call, 0301777
    // otherwise.
    users.set(u200, str("ani"), str("+49301777"), false, false);
    EXPECT_EQ(from("<sip:200@dom>", true), "<sip:0301911@dom;user=phone>");
    EXPECT_EQ(from("<sip:200@dom>", false), "<sip:0301777@dom;user=phone>");
}

TEST_F(number_styles_test, registrar_as_host_of_a_local_to) {
    struct row {
        const char* registrar;
        const char* expected;
    };
    // The registrar replaces the host "dom" together with its port, and IPv6 brackets are kept. An
    // empty registrar leaves the address unchanged, without "user=phone".
    const row rows[] = {
        {"gw.example:5080", "<sip:100@gw.example:5080;user=phone>"},
        {"gw.example", "<sip:100@gw.example;user=phone>"},
        {"[::1]:5080", "<sip:100@[::1]:5080;user=phone>"},
        {"[::1]", "<sip:100@[::1];user=phone>"},
        {"", "<sip:100@dom>"},
    };
    // The To ignores remote_party and caller IDs.
    trunk_cell("remote_party", "*:500");
    for (const row& r : rows) {
        trunk_cell("reg_registrar", r.registrar);
        EXPECT_EQ(to("<sip:100@dom>"), r.expected) << r.registrar;
    }
}

TEST_F(number_styles_test, call_addresses) {
    trunk_call_address_set a =
        trunk_call_addresses(trunk, u100, str("\"A\" <sip:100@dom>;tag=x"), str("<sip:0891234@gw.example;user=phone>"));
    EXPECT_EQ(S(a.from), "\"A\" <sip:100@dom>;tag=x");
    EXPECT_EQ(S(a.to), "<sip:0891234@gw.example;user=phone>");
    // The request URI is the To address without its angle brackets; "user=phone" stays because it
    // belongs to the URI.
    EXPECT_EQ(S(a.request_uri), "sip:0891234@gw.example;user=phone");
    EXPECT_EQ(S(a.outbound_proxy), "");
    // Without registration account: the caller's own name-addr.
    EXPECT_EQ(S(a.identity), S(get_user_name_addr(u100, str())));

    // The registration's display name with the caller's URI.
    trunk_cell("reg_display", "Office");
    // No registration account is set yet, so only the display name changes and the URI is still
    // the caller's.
    a = trunk_call_addresses(trunk, u100, str("<sip:100@dom>"), str("<sip:1@gw>"));
    EXPECT_EQ(S(a.identity), "\"Office\" <sip:100@dom>");

    // The registration account at the registrar's host and port.
    struct row {
        const char* registrar;
        const char* identity;
    };
    const row rows[] = {
        {"gw.example:5080", "\"Office\" <sip:acct@gw.example:5080>"},
        {"gw.example", "\"Office\" <sip:acct@gw.example>"},
        {"[::1]:5080", "\"Office\" <sip:acct@[::1]:5080>"},
        {"192.0.2.7:5062", "\"Office\" <sip:acct@192.0.2.7:5062>"},
    };
    // From here on the account takes the place of the caller's 100 in the identity, while "Office"
    // is still set from the step above.
    trunk_cell("reg_account", "acct");
    for (const row& r : rows) {
        trunk_cell("reg_registrar", r.registrar);
        EXPECT_EQ(S(trunk_call_addresses(trunk, u100, str("<sip:100@dom>"), str("<sip:1@gw>")).identity), r.identity)
            << r.registrar;
    }

    // An outbound proxy without scheme gets "sip:".
    const char* proxies[][2] = {{"proxy.example:5070", "sip:proxy.example:5070"},
                                {"sips:proxy.example", "sips:proxy.example"},
                                {"[::1]:5070", "sip:[::1]:5070"}};
    // A colon alone does not mark a scheme: "proxy.example:5070" and "[::1]:5070" both contain one
    // and still get "sip:", while "sips:" is kept.
    for (auto& p : proxies) {
        trunk_cell("outbound_proxy", p[0]);
        EXPECT_EQ(S(trunk_call_addresses(trunk, u100, str("<sip:100@dom>"), str("<sip:1@gw>")).outbound_proxy), p[1]);
    }
}

}  // namespace
