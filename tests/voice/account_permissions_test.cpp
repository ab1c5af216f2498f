// Permission lists of an extension, the ring-back code of a leg and the
// extension behind the mailbox prefix.
#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "voice/account_permissions.h"

namespace {

class permissions_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        caller = add_account(d, "201");
        target = add_account(d, "205");
        named = add_account(d, "sales");
    }
    int d = 0, caller = 0, target = 0, named = 0;
};

// The default decides for an empty list alone. Entries are separated by blanks and one match is
// enough. Each $ takes one digit, so 2$$ covers 205. A range compares numbers, which is why
// 200-210 does not admit the account "sales", although naming it does. Malformed or oversized
// ranges permit nothing.
TEST_F(permissions_test, permission_list_table) {
    struct {
        const char* list;
        bool default_value;
        int which;  // 0: target 205, 1: target "sales"
        bool expect;
    } cases[] = {
        {"", false, 0, false},         {"", true, 0, true},           {"*", false, 0, true},
        {"100 *", false, 1, true},     {"200-210", false, 0, true},   {"206-210", false, 0, false},
        {"200-210", false, 1, false},  {"2$$", false, 0, true},       {"3$$ 4$$", false, 0, false},
        {"  205  ", false, 0, true},   {"sales", false, 1, true},     {"-", false, 0, false},
        {"a-b", false, 0, false},      {"99999999999-1", false, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.list);
        set_extension(caller, "picom", c.list);
        EXPECT_EQ(account_permits(caller, c.which ? named : target, str("picom"), c.default_value), c.expect);
    }
}

// A trunk leg follows its trunk's own ring180 and an extension leg the global setting. The two are
// set against each other and then swapped, so reading the wrong one would show. A leg with
// neither, or a missing row, gets 183. The case of "true" does not matter.
TEST_F(permissions_test, ring_response_code_by_trunk_and_setting) {
    int t = trunks.create_row(false);
    int cobj = cobjs.create_row(false);
    int trunk_leg = legs.create_row(false), ext_leg = legs.create_row(false), other_leg = legs.create_row(false);
    legs.set(trunk_leg, str("trunk"), dec(t), false, false);
    legs.set(ext_leg, str("ext"), dec(caller), false, false);
    (void)cobj;
    trunks.set(t, str("ring180"), str("TRUE"), false, false);
    set_setting(s_ring180, str("false"), false);
    EXPECT_EQ(ring_response_code(trunk_leg), 180);
    EXPECT_EQ(ring_response_code(ext_leg), 183);
    EXPECT_EQ(ring_response_code(other_leg), 183);
    trunks.set(t, str("ring180"), str(""), false, false);
    set_setting(s_ring180, str("True"), false);
    EXPECT_EQ(ring_response_code(trunk_leg), 183);
    EXPECT_EQ(ring_response_code(ext_leg), 180);
    EXPECT_EQ(ring_response_code(other_leg), 183);
    EXPECT_EQ(ring_response_code(9999), 183);
}

// The prefix is cut off and the rest looked up as an extension: 8201 gives 201. The bare prefix
// leaves no name to find, and 8300 leads to a hunt group, which is not an extension.
TEST_F(permissions_test, mailbox_prefix) {
    EXPECT_EQ(mailbox_prefix_account(d, str("8201")), 0);  // no prefix set
    domains.set(d, str("mb_prefix"), str("8"), false, false);
    EXPECT_EQ(mailbox_prefix_account(d, str("8201")), caller);
    EXPECT_EQ(mailbox_prefix_account(d, str("8")), 0);
    EXPECT_EQ(mailbox_prefix_account(d, str("7201")), 0);
    int hunt = add_account(d, "300", "hunts");
    (void)hunt;
    EXPECT_EQ(mailbox_prefix_account(d, str("8300")), 0);
    // A mailbox switched off yields no account; an empty mb_enable counts as on.
    set_extension(caller, "mb_enable", "false");
    EXPECT_EQ(mailbox_prefix_account(d, str("8201")), 0);
    set_extension(caller, "mb_enable", "");
    // Once the domain names an outside voicemail address, the prefix no longer leads to the
    // extension, even with its mailbox on.
    domains.set(d, str("voicemail"), str("sip:vm@example.net"), false, false);
    EXPECT_EQ(mailbox_prefix_account(d, str("8201")), 0);
}

}  // namespace
