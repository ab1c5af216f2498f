// Account and domain helpers of the administration pages.
#include "admin/account_helpers.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "admin/account_operations.h"
#include "admin/domain_admin.h"
#include "config/account_names.h"
#include "web/http_session.h"

namespace {

// Runs the account and domain helpers of the administration pages against rows the tests write
// straight into the tables, and reads the outcome back from tables, log lines and session
// variables. The fixture adds nothing to config_test, so each fixture test first makes its own
// domains and accounts. Mind the two kinds of id: the enable, disable and reboot helpers take the
// id of an alias row, which the tests read from the account's "alias" cell, while type tests and
// lookups work with account ids.
class account_helpers : public config_test {};

TEST(account_names, the_name_rule) {
    const struct {
        const char* name;
        bool valid;
    } rows[] = {
        {"", false},       {"+", true},          {"+4930", true},   {"+49 30", false}, {"+49a", false},
        {"a.b-c_9", true}, {"alice", true},      {"Alice", false},  {"al ice", false}, {"4+1", true},
        {"x@y", false},    {"über", false},      {"-", true},
    };
    // A plus in front allows only digits after it, so "+49a" fails while a bare "+" passes; in
    // "4+1" the plus is not first and counts as an ordinary character. Capitals, blanks, "@" and
    // letters outside ASCII are refused.
    for (auto& r : rows) EXPECT_EQ(is_valid_account_name(str(r.name)), r.valid) << r.name;
}

TEST_F(account_helpers, type_tests_and_lookups_skip_disabled_accounts) {
    int d = add_domain("a.example");
    int e = add_domain("b.example");
    int ext = add_account(d, "40");
    int hunt = add_account(d, "600", "hunts");
    int hoot = add_account(d, "601", "hoots");
    int ivr = add_account(d, "602", "ivrnodes");
    int card = add_account(d, "603", "callingcards");
    EXPECT_TRUE(is_hunt(hunt) && is_hoot(hoot) && is_ivrnode(ivr) && is_callingcard(card));
    EXPECT_FALSE(is_hunt(ext) || is_hoot(0) || is_ivrnode(0) || is_callingcard(ext));
    EXPECT_EQ(get_extension_of_alias(dec(d), str("40")).to_int(), ext);
    EXPECT_EQ(get_extension_of_alias(dec(d), str("600")).to_string(), "");
    EXPECT_EQ(get_extension_of_alias(dec(e), str("40")).to_string(), "");
    int other = add_account(e, "40");
    EXPECT_EQ(find_user_with_fallback(e, str("40"), false), other);
    EXPECT_EQ(find_user_with_fallback(e, str("600"), false), 0);
    // Name 600 exists only in domain d. With the flag off a search from domain e ends with 0; with
    // it on, the search goes past e and finds d's hunt group.
    EXPECT_EQ(find_user_with_fallback(e, str("600"), true), hunt);
    users.set(other, str("disabled"), str("true"), false, false);
    EXPECT_TRUE(is_user_disabled(other));
    // The result is 0 even with the fallback on and although domain d still has an enabled account
    // 40.
    EXPECT_EQ(find_user_with_fallback(e, str("40"), true), 0);
    EXPECT_EQ(find_domain_by_alias_name(str("B.Example")), e);
    EXPECT_EQ(find_domain_by_alias_name(str("c.example")), 0);
}

TEST_F(account_helpers, enable_and_disable_from_the_web) {
    captured_log log;
    int d = add_domain("a.example");
    int ext = add_account(d, "40");
    int hunt = add_account(d, "600", "hunts");
    int peer = add_account(d, "41");
    // The extension gets one registration that names it in "tuser" and one that names it in
    // "fuser", because disabling has to drop both kinds.
    for (const char* column : {"tuser", "fuser"}) {
        int r = registrations.create_row(false);
        registrations.set(r, str(column), dec(ext), true, false);
    }
    int keep = registrations.create_row(false);
    registrations.set(keep, str("tuser"), dec(peer), true, false);
    int hunt_reg = registrations.create_row(false);
    registrations.set(hunt_reg, str("tuser"), dec(hunt), true, false);
    disable_user(users.get(ext, str("alias")).to_int());
    EXPECT_EQ(users.get(ext, str("disabled")).to_string(), "true");
    EXPECT_EQ(log.count(str::format("Disable user initiated from the web interface on user id %d", ext).to_string()), 1);
    EXPECT_EQ(registrations.select_all(100, 0, false), (std::vector<int32_t>{keep, hunt_reg}));
    disable_user(users.get(hunt, str("alias")).to_int());
    EXPECT_TRUE(is_user_disabled(hunt));
    // Disabling a hunt group sets its flag but leaves its registration; only the extension above
    // lost its own.
    EXPECT_TRUE(registrations.has_row(hunt_reg));
    enable_user(users.get(ext, str("alias")).to_int());
    EXPECT_EQ(users.get(ext, str("disabled")).to_string(), "false");
    EXPECT_EQ(log.count(str::format("Enable user initiated from the web interface on user id %d", ext).to_string()), 1);
    // An alias without an account: nothing, not even a line.
    enable_user(99999);
    disable_user(0);
    EXPECT_EQ(log.count("Enable user initiated from the web interface on user id 0"), 0);
}

TEST_F(account_helpers, count_domain_accounts_by_view) {
    int d = add_domain("a.example");
    int a = add_account(d, "40");
    add_account(d, "41");
    add_account(d, "42");
    add_alias(a, d, "4040");
    add_account(d, "600", "hunts");
    EXPECT_EQ(count_domain_accounts(d, str("all")), 0);   // not indexed yet
    refresh_all_domain_account_indexes();
    // The registration comes after the index was built and still counts below, so the registered
    // and unregistered views read the registrations at the time of the call.
    int r = registrations.create_row(false);
    registrations.set(r, str("tuser"), dec(a), true, false);
    // Aliases are counted, not accounts: 40, 41, 42, the second name 4040 and the hunt group 600
    // make 5. Without the hunt group 4 remain, and these split into 2 registered (40 and 4040) and
    // 2 unregistered.
    EXPECT_EQ(count_domain_accounts(d, str("all")), 5);
    EXPECT_EQ(count_domain_accounts(d, str()), 5);
    EXPECT_EQ(count_domain_accounts(d, str("a_extensions")), 4);
    EXPECT_EQ(count_domain_accounts(d, str("r_extensions")), 2);   // both aliases of the registered one
    EXPECT_EQ(count_domain_accounts(d, str("u_extensions")), 2);
    EXPECT_EQ(count_domain_accounts(d, str("hunts")), 1);
    EXPECT_EQ(count_domain_accounts(d, str("acds")), 0);
}

TEST_F(account_helpers, address_domain_and_domain_names) {
    EXPECT_EQ(get_address_domain(str("40@a.example")).to_string(), "a.example");
    // Runs of "@" count as one and the second piece is the domain, so the trailing "x" is ignored.
    EXPECT_EQ(get_address_domain(str("@@40@@a.example@x")).to_string(), "a.example");
    EXPECT_EQ(get_address_domain(str("40")).to_string(), "");
    int d = add_domain("one.example");
    // An address without a domain takes the system's domain name only while there is exactly one:
    // none gives empty above, and the second name added below makes it empty again.
    EXPECT_EQ(get_address_domain(str("40")).to_string(), "one.example");
    add_domain_alias(d, "two.example");
    EXPECT_EQ(get_address_domain(str("40")).to_string(), "");
    EXPECT_EQ(domain_alias_names(d).to_string(), "one.example two.example");
    domains.set(d, str("display"), str("One"), false, false);
    http_session s(0);
    s.set_variable(str("domain"), dec(d));
    load_domain_name_variables(s);
    EXPECT_EQ(s.get_variable(str("domains_name")).to_string(), "one.example");
    EXPECT_EQ(s.get_variable(str("domains_display_name")).to_string(), "One");
}

TEST_F(account_helpers, sip_uri_as_stored_and_phone_reboot_of_extensions_only) {
    captured_log log;
    int d = add_domain("PBX.Example");
    // Both the user part and the domain keep the case in which they were given or stored.
    EXPECT_EQ(format_domain_sip_uri(d, str("Alice")).to_string(), "<sip:Alice@PBX.Example>");
    int ext = add_account(d, "40");
    int hunt = add_account(d, "600", "hunts");
    reboot_account_phones(users.get(hunt, str("alias")).to_int());
    reboot_account_phones(users.get(ext, str("alias")).to_int());
    reboot_account_phones(0);
    EXPECT_EQ(log.count(str::format("Reboot accounts initiated from the web interface on user id %d", ext).to_string()), 1);
    EXPECT_EQ(log.count(str::format("Reboot accounts initiated from the web interface on user id %d", hunt).to_string()), 0);
}

}  // namespace
