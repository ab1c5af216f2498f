// Account and domain lookups.
#include <gtest/gtest.h>

#include "config/identity.h"
#include "config/lookup.h"
#include "config_fixture.h"
#include "sip/address.h"
#include "sip/uri.h"

namespace {

std::string s(const str& v) { return v.to_string(); }

class lookup_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d1 = add_domain("pbx.example", "49", "030");
        add_domain_alias(d1, "alias.example");
        d2 = add_domain("other.example", "1", "212");
        a100 = add_account(d1, "100");
        a_global = add_account(d1, "+49307654321");
        a_other100 = add_account(d2, "100");
        a_only_other = add_account(d2, "200");
        a_alice = add_account(d1, "alice");
    }
    int d1 = 0, d2 = 0, a100 = 0, a_global = 0, a_other100 = 0, a_only_other = 0, a_alice = 0;
};

TEST_F(lookup_test, find_domain) {
    struct {
        const char* name;
        int expected;
    } cases[] = {
        {"pbx.example", 1}, {"PBX.Example", 1}, {"alias.example", 1}, {"other.example", 2},
        {"unknown.example", 0}, {"", 0}, {"pbx.example.", 0}, {"pbx.example:5060", 0}, {"pbx\r\n.example", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(find_domain(str(c.name)), c.expected) << c.name;

    add_domain_alias(d2, "localhost");
    EXPECT_EQ(find_domain(str("unknown.example")), d2);
    EXPECT_EQ(find_domain(str("192.0.2.1")), d2);
    EXPECT_EQ(find_domain(str("PBX.EXAMPLE")), d1);
    EXPECT_EQ(find_domain(str("")), 0);
}

TEST_F(lookup_test, find_user) {
    EXPECT_EQ(find_user(d1, str("100"), false), a100);
    EXPECT_EQ(find_user(d2, str("100"), false), a_other100);
    EXPECT_EQ(find_user(d1, str("Alice"), false), 0);   // names compare exactly
    EXPECT_EQ(find_user(d1, str("alice"), false), a_alice);
    EXPECT_EQ(find_user(d1, str("200"), false), 0);
    EXPECT_EQ(find_user(d1, str("200"), true), a_only_other);   // only without an own alias
    EXPECT_EQ(find_user(d1, str(""), true), 0);
    EXPECT_EQ(find_user(0, str("100"), false), 0);
    EXPECT_EQ(find_user(d1, str("100\r\n"), true), 0);
    EXPECT_EQ(find_user(d1, str("07654321"), false), 0);   // no number conversion

    // A disabled match ends the search, even with another domain's account.
    users.set(a100, str("disabled"), str("true"), false, false);
    EXPECT_EQ(find_user(d1, str("100"), false), 0);
    EXPECT_EQ(find_user(d1, str("100"), true), 0);
    users.set(a100, str("disabled"), str("TRUE"), false, false);
    EXPECT_EQ(find_user(d1, str("100"), false), a100);
    users.set(a_only_other, str("disabled"), str("true"), false, false);
    EXPECT_EQ(find_user(d1, str("200"), true), 0);
}

TEST_F(lookup_test, get_enabled_account_of_alias) {
    EXPECT_EQ(get_enabled_account_of_alias(str("+49307654321")), a_global);
    EXPECT_EQ(get_enabled_account_of_alias(str("200")), a_only_other);   // any domain
    EXPECT_EQ(get_enabled_account_of_alias(str("100")), a100);           // the first alias
    EXPECT_EQ(get_enabled_account_of_alias(str("")), 0);
    EXPECT_EQ(get_enabled_account_of_alias(str("+4930")), 0);            // whole names only
    // A disabled account is passed over, not the end of the search.
    users.set(a100, str("disabled"), str("true"), false, false);
    EXPECT_EQ(get_enabled_account_of_alias(str("100")), a_other100);
    users.set(a_other100, str("disabled"), str("true"), false, false);
    EXPECT_EQ(get_enabled_account_of_alias(str("100")), 0);
}

TEST_F(lookup_test, find_user_at_domain) {
    struct {
        const char* text;
        bool search_all;
        int expected;
    } cases[] = {
        {"100@pbx.example", false, 1},   {"100@PBX.EXAMPLE", false, 1}, {"100@alias.example", false, 1},
        {"100@other.example", false, 3}, {"100@@pbx.example", false, 1}, {"@pbx.example", false, 0},
        {"100@", false, 0},               {"100", false, 0},              {"", true, 0},
        {"200@pbx.example", false, 0},   {"200@pbx.example", true, 4},   {"200@nowhere.example", true, 4},
        {"100@nowhere.example", false, 0}, {"@", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_user_at_domain(str(c.text), c.search_all), c.expected) << c.text << " " << c.search_all;
    add_domain_alias(d2, "localhost");
    EXPECT_EQ(find_user_at_domain(str("100@nowhere.example"), false), a_other100);
    users.set(a100, str("disabled"), str("true"), false, false);
    EXPECT_EQ(find_user_at_domain(str("100@pbx.example"), true), 0);
}

TEST_F(lookup_test, find_user_by_uri) {
    int account = -1, domain = -1;
    EXPECT_TRUE(find_user_by_uri(sip_uri("sip:100@pbx.example"), account, domain));
    EXPECT_EQ(account, a100);
    EXPECT_EQ(domain, d1);
    // The user part goes to global form first; find_user does not convert.
    EXPECT_TRUE(find_user_by_uri(sip_uri("sip:7654321@PBX.example"), account, domain));
    EXPECT_EQ(account, a_global);
    EXPECT_TRUE(find_user_by_uri(sip_uri("sip:0307654321@pbx.example;user=phone"), account, domain));
    EXPECT_EQ(account, a_global);
    EXPECT_EQ(find_user(d1, str("7654321"), false), 0);

    EXPECT_FALSE(find_user_by_uri(sip_uri("sip:100@nowhere.example"), account, domain));
    EXPECT_EQ(account, 0);
    EXPECT_EQ(domain, 0);
    EXPECT_FALSE(find_user_by_uri(sip_uri("sip:999@pbx.example"), account, domain));
    EXPECT_EQ(account, 0);
    EXPECT_EQ(domain, d1);
    EXPECT_FALSE(find_user_by_uri(sip_uri(""), account, domain));
    EXPECT_EQ(domain, 0);

    EXPECT_TRUE(find_user_by_address(str("\"Bob\" <sip:100@pbx.example>;tag=1"), account, domain));
    EXPECT_EQ(account, a100);
    EXPECT_TRUE(find_user_by_address(str("sip:200@other.example"), account, domain));
    EXPECT_EQ(account, a_only_other);
    EXPECT_FALSE(find_user_by_address(str("garbage <<<"), account, domain));

    users.set(a_global, str("disabled"), str("true"), false, false);
    EXPECT_FALSE(find_user_by_uri(sip_uri("sip:7654321@pbx.example"), account, domain));
}

TEST_F(lookup_test, account_types_and_extension_settings) {
    int hunt = add_account(d1, "300", "hunts");
    int acd = add_account(d1, "301", "acds");
    int orbit = add_account(d1, "302", "orbits");
    EXPECT_TRUE(is_extension(a100));
    EXPECT_FALSE(is_extension(hunt));
    EXPECT_TRUE(is_acd(acd));
    EXPECT_TRUE(is_orbit(orbit));
    EXPECT_FALSE(is_extension(0));
    EXPECT_FALSE(is_acd(0));
    EXPECT_FALSE(is_orbit(999));

    set_extension(a100, "first_name", "Ann");
    EXPECT_EQ(s(get_extension_setting(a100, str("first_name"))), "Ann");
    EXPECT_EQ(s(get_extension_setting(a100, str("no_such_column"))), "");
    EXPECT_EQ(s(get_extension_setting(0, str("first_name"))), "");
    EXPECT_EQ(s(get_extension_setting(999, str("first_name"))), "");
    EXPECT_EQ(extensions.row_count(), 5);   // reading creates nothing
}

TEST_F(lookup_test, counters) {
    int hunt = add_account(d1, "300", "hunts");
    auto add_registration = [&](int account, const char* event) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        registrations.set(r, str("event"), str(event), false, false);
        return r;
    };
    add_registration(a100, "");
    add_registration(a100, "");
    add_registration(a100, "dialog");
    add_registration(a_alice, "");
    add_registration(hunt, "");
    add_registration(a_other100, "");
    EXPECT_EQ(count_domain_registrations(d1), 3);
    EXPECT_EQ(count_domain_registrations(d2), 1);
    EXPECT_EQ(count_domain_registrations(99), 0);

    for (int i = 0; i < 3; i++) legs.set(legs.create_row(false), str("ext"), dec(i < 2 ? a100 : a_alice), false, false);
    EXPECT_EQ(count_extension_legs(a100), 2);
    EXPECT_EQ(count_extension_legs(a_alice), 1);
    EXPECT_EQ(count_extension_legs(0), 0);
}

TEST_F(lookup_test, audio_language) {
    set_setting_raw(s_language_audio, str("fr"));
    EXPECT_EQ(s(get_user_audio_language(a100, d1)), "fr");
    domains.set(d1, str("lang_audio"), str("de"), false, false);
    EXPECT_EQ(s(get_user_audio_language(a100, d1)), "de");
    set_extension(a100, "lang_audio", "nl");
    EXPECT_EQ(s(get_user_audio_language(a100, d1)), "nl");
    set_setting_raw(s_language_audio, str());
    EXPECT_EQ(s(get_user_audio_language(0, 99)), "en");
}

TEST_F(lookup_test, is_unknown_destination) {
    struct {
        const char* address;
        bool unknown;
    } cases[] = {
        {"sip:100@pbx.example", false}, {"sip:12@pbx.example", true},    {"sip:123@pbx.example", false},
        {"sip:+12@pbx.example", false}, {"sip:+1@pbx.example", true},    {"sip:12a4@pbx.example", true},
        {"sip:12+4@pbx.example", true}, {"sip:@pbx.example", true},      {"sip:alice@pbx.example", false},
        {"sip:bob@pbx.example", true},  {"sip:12345678@nowhere", false}, {"sip:1@nowhere", true},
        {"<sip:999@pbx.example>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_unknown_destination(sip_address(c.address)), c.unknown) << c.address;
}

TEST_F(lookup_test, address_texts) {
    struct {
        const char* text;
        const char* local_user;
        const char* for_domain;
        const char* display;
    } cases[] = {
        {"sip:100@pbx.example", "100", "100", "100 (x)"},
        {"sip:+49307654321@pbx.example", "+49307654321", "7654321", "0307654321 (x)"},
        {"<sip:+49307654321@elsewhere.example;user=phone>", "+49307654321", "7654321", "0307654321 (x)"},
        {"sip:bob@elsewhere.example", "", "bob@pbx.example", "bob@elsewhere.example"},
        {"\"Ann\" <sip:100@pbx.example>", "100", "100", "Ann (100)"},
        {"\"100\" <sip:100@pbx.example>", "100", "100", "100"},
        {"\"Ann\" <sip:100@elsewhere.example>", "", "100@pbx.example", "Ann (100@elsewhere.example)"},
        {"\"Ann\" <sip:100@elsewhere.example;user=phone>", "100", "100", "Ann (100@elsewhere.example)"},
        {"", "", "@pbx.example", "@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s(local_user_of_address(str(c.text), d1)), c.local_user);
        EXPECT_EQ(s(format_address_for_domain(str(c.text), d1)), c.for_domain);
        EXPECT_EQ(s(format_address_display(str(c.text), d1, str("x"))), c.display);
    }
    EXPECT_EQ(s(format_address_display(str("sip:100@pbx.example"), d1, str())), "100");
    // Domain 0: a display name is never shown with a bare number.
    EXPECT_EQ(s(format_address_display(str("\"Ann\" <sip:100@nowhere>"), 0, str())), "Ann (100@nowhere)");
}

}  // namespace
