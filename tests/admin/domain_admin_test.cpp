// The domain account index and the removal of aliases and domains.
#include "admin/domain_admin.h"

#include <gtest/gtest.h>

#include <vector>

#include "../config/config_fixture.h"
#include "config/accounts.h"
#include "web/http_session.h"
#include "../common/table_support.h"

namespace {

std::vector<std::string> index_names(int domain) {
    std::vector<std::string> out;
    auto it = domain_account_index.find((uint32_t)domain);
    if (it == domain_account_index.end()) return {"<none>"};
    for (int32_t a : it->second) out.push_back(user_alias.get(a, str("name")).to_string());
    return out;
}

using V = std::vector<std::string>;

class domain_index : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        // The index is a global map beside the tables, so an entry left by an earlier test could
        // otherwise reappear under a reused domain id.
        domain_account_index.clear();
    }
    // Goes through create_user, which takes the domain from the session variable. The index has to
    // be updated on that path, while accounts made with add_account are followed by an explicit
    // refresh in these tests.
    int new_user(int domain, const char* name) {
        http_session session(0);
        session.set_variable(str("domain"), dec(domain));
        return create_user(session, {str(name)}, str("extensions"));
    }
};

TEST_F(domain_index, built_at_start_in_byte_order_keeping_the_later_of_equal_names) {
    int d = add_domain("a.example");
    int e = add_domain("b.example");
    add_account(d, "3");
    add_account(d, "20");
    add_account(d, "Bob");
    add_account(d, "alice");
    add_account(d, "al");
    int first = add_account(e, "same");
    int later = add_account(e, "same");
    refresh_all_domain_account_indexes();
    // Names compare as bytes, not as numbers or letters of the alphabet: "20" precedes "3" because
    // '2' is below '3', "Bob" precedes "al" because capitals come before small letters, and "al"
    // precedes "alice" as its prefix.
    EXPECT_EQ(index_names(d), (V{"20", "3", "Bob", "al", "alice"}));
    ASSERT_EQ(domain_account_index[(uint32_t)e].size(), 1u);
    // Two accounts share the name "same", yet one id remains, and it must be the primary alias of
    // the account added last.
    EXPECT_EQ(domain_account_index[(uint32_t)e][0], users.get(later, str("alias")).to_int());
    (void)first;
    // A domain without aliases has an empty entry once refreshed.
    int f = add_domain("c.example");
    EXPECT_EQ(index_names(f), V{"<none>"});
    refresh_domain_account_index(f);
    EXPECT_EQ(index_names(f), V{});
    forget_domain_account_index(f);
    EXPECT_EQ(index_names(f), V{"<none>"});
}

TEST_F(domain_index, kept_current_by_the_account_operations) {
    int d = add_domain("a.example");
    add_account(d, "20");
    add_account(d, "3");
    refresh_all_domain_account_indexes();
    ASSERT_GT(new_user(d, "100"), 0);
    // No refresh comes between creation and this check, so create_user itself must have put "100"
    // at its sorted place.
    EXPECT_EQ(index_names(d), (V{"100", "20", "3"}));
    // Position 1 is "20" in the order just checked. The id is taken before the deletion shifts the
    // entry.
    int alias20 = domain_account_index[(uint32_t)d][1];
    delete_user_alias(alias20);
    EXPECT_EQ(index_names(d), (V{"100", "3"}));
    // A direct write to user_alias leaves the entry stale until the next refresh.
    user_alias.set(domain_account_index[(uint32_t)d][0], str("name"), str("9"), false, false);
    // The entry holds ids, so the new name shows at once, but the id keeps its old first place.
    // Only the refresh sorts "3" before "9".
    EXPECT_EQ(index_names(d), (V{"9", "3"}));
    refresh_domain_account_index(d);
    EXPECT_EQ(index_names(d), (V{"3", "9"}));
}

TEST_F(domain_index, a_selected_primary_alias_takes_the_account_only_with_delete_alias) {
    // Only "true" lets the account go with its primary alias; "false" and an empty value must both
    // keep it.
    for (const char* flag : {"true", "false", ""}) {
        reset_tables();
        domain_account_index.clear();
        int d = add_domain("a.example");
        domains.set(d, str("delete_alias"), str(flag), false, false);
        int u = add_account(d, "40");
        add_alias(u, d, "4040");
        int primary = users.get(u, str("alias")).to_int();
        refresh_all_domain_account_indexes();
        delete_selected_alias(primary);
        if (std::string(flag) == "true") {
            EXPECT_FALSE(users.has_row(u)) << flag;
            EXPECT_EQ(index_names(d), V{}) << flag;
        } else {
            ASSERT_TRUE(users.has_row(u)) << flag;
            EXPECT_EQ(index_names(d), V{"4040"}) << flag;
            // With "40" gone, the account's alias field must point at the remaining "4040" and not
            // at the deleted row.
            EXPECT_EQ(user_alias.get(users.get(u, str("alias")).to_int(), str("name")).to_string(), "4040") << flag;
        }
    }
    // An alias id without a row removes nothing else.
    int d = add_domain("b.example");
    int u = add_account(d, "41");
    delete_selected_alias(99999);
    EXPECT_TRUE(users.has_row(u));
}

TEST_F(domain_index, deleting_a_domain_removes_its_data_and_its_index_entry) {
    int d = add_domain("gone.example");
    // A second domain with its own account shows that the deletion stays within the domain it was
    // given.
    int keep = add_domain("keep.example");
    int u = add_account(d, "40");
    add_account(keep, "50");
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("domain"), dec(d), true, false);
    int trunk = trunks.create_row(false);
    trunks.set(trunk, str("domain"), dec(d), true, false);
    int reg = registrations.create_row(false);
    registrations.set(reg, str("domain"), dec(d), true, false);
    int book = adrbook.create_row(false);
    adrbook.set(book, str("domain"), dec(d), true, false);
    int buttons = button_lists.create_row(false);
    button_lists.set(buttons, str("domain"), dec(d), true, false);
    refresh_all_domain_account_indexes();
    ASSERT_EQ(domain_account_index.count((uint32_t)d), 1u);
    delete_domain_data(d);
    EXPECT_FALSE(users.has_row(u));
    EXPECT_FALSE(dial_plan.has_row(plan));
    EXPECT_FALSE(trunks.has_row(trunk));
    EXPECT_FALSE(registrations.has_row(reg));
    EXPECT_FALSE(adrbook.has_row(book));
    EXPECT_FALSE(button_lists.has_row(buttons));
    EXPECT_FALSE(domains.has_row(d));
    // Uses count because operator[] would create the entry whose absence is checked.
    EXPECT_EQ(domain_account_index.count((uint32_t)d), 0u);
    EXPECT_EQ(index_names(keep), V{"50"});
    // Twice, and for no domain: nothing more happens.
    delete_domain_data(d);
    delete_domain_data(0);
    EXPECT_TRUE(domains.has_row(keep));
    EXPECT_EQ(index_names(keep), V{"50"});
}

}  // namespace
