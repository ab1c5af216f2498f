// The accounts of a phone by its MAC: bindings in macs ordered by account
// name, and the "*" (for good) and "?" (while registered) markers that bind
// an unlisted phone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/extension_settings.h"
#include "provisioning/pnp_files.h"

namespace {

// Builds accounts directly in the global tables and checks which user row ids
// find_accounts_for_mac returns for a phone's MAC, along with what it writes to the tables and the
// log. The fixture resets the tables around each test and sets up one domain, then the helpers add
// linked extension, user and alias rows, MAC bindings and registrations. The tests cover phones
// already listed in macs, the "*" and "?" markers for unlisted ones, and texts that must bind
// nothing.
std::string S(const str& s) { return s.to_string(); }
class mac_binding : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        domains.set(1, str("name"), str("pbx.example"), false, false);
        domain_alias.set(1, str("domain"), str("1"), false, false);
        domain_alias.set(1, str("name"), str("pbx.example"), false, false);
    }
    void TearDown() override { test_support::reset_tables(); }
    test_support::scratch_dir dir;

    // An extension account named name with mac as its mac column.
    static int account(const char* name, const char* mac) {
        int ext = extensions.create_row(false);
        extensions.set(ext, str("mac"), str(mac), false, false);
        // User and alias refer to each other, so both rows must exist before either link is
        // written. The id returned is that of the user row, not of the extension.
        int u = users.create_row(false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("name"), str(name), false, false);
        user_alias.set(a, str("user"), decimal(u), false, false);
        user_alias.set(a, str("domain"), str("1"), false, false);
        users.set(u, str("alias"), decimal(a), false, false);
        users.set(u, str("domain"), str("1"), false, false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), decimal(ext), false, false);
        return u;
    }
    // The MAC is stored exactly as given, so callers pass it in upper case, the form the lookup
    // compares. User 0 makes a row that leads to no account.
    static void bind(const char* mac, int user) {
        int r = macs.create_row(false);
        macs.set(r, str("adr"), str(mac), false, false);
        macs.set(r, str("user"), decimal(user), false, false);
    }
    static void registered(int user) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), decimal(user), false, false);
        registrations.set(r, str("fuser"), decimal(user), false, false);
        registrations.set(r, str("domain"), str("1"), false, false);
        registrations.set(r, str("contact"), str("sip:x@192.0.2.1"), false, false);
    }
    // User and extension ids come from different tables, so the extension is reached through the
    // user's "id" column.
    static std::string mac_of(int user) { return S(extensions.get(users.get(user, str("id")).to_int(), str("mac"))); }
};

TEST_F(mac_binding, bound_accounts_in_the_order_of_their_names_as_text) {
    // Created as 41, 100, 40 so that row order, numeric order (40, 41, 100) and the expected text
    // order (100, 40, 41) all differ.
    int a41 = account("41", ""), a100 = account("100", ""), a40 = account("40", ""), other = account("43", "");
    for (int u : {a41, a100, a40}) bind("000413AABBCC", u);
    bind("000413000001", other);
    bind("000413000002", 0);
    account("50", "*");
    account("51", "?");
    const struct {
        const char* mac;
        std::vector<int> accounts;
    } cases[] = {
        {"000413AABBCC", {a100, a40, a41}},
        {"000413aabbcc", {a100, a40, a41}},   // compared in upper case
        {"000413000001", {other}},
        {"000413000002", {}},                 // rows at id 0 only: no binding tried
        {"", {}},
    };
    test_support::marked_log log(true);
    for (const auto& c : cases) EXPECT_EQ(find_accounts_for_mac(str(c.mac)), c.accounts) << c.mac;
    EXPECT_TRUE(log.lines().empty());
    // Account 50 still waits with its "*": neither the listed phones nor the empty MAC used it up.
    EXPECT_EQ(extensions.count(str("mac"), str("*")), 1);
}

TEST_F(mac_binding, star_binds_one_phone_for_good) {
    int star = account("60", "*");
    account("61", "*");   // the next "*" waits for the next phone
    test_support::marked_log log(true);
    // The MAC is given in lower case here, while the log, the extension and the macs row all hold
    // it in upper case.
    EXPECT_EQ(find_accounts_for_mac(str("001565a1b2c3")), std::vector<int>{star});
    EXPECT_EQ(log.count("TFTP: Bound (permanent) 001565A1B2C3 to sip:60@pbx.example"), 1);
    EXPECT_EQ(mac_of(star), "001565A1B2C3");
    EXPECT_NE(macs.find2(str("adr"), str("001565A1B2C3"), str("user"), decimal(star)), 0);
    // The same phone again: found through macs, nothing bound anew.
    EXPECT_EQ(find_accounts_for_mac(str("001565A1B2C3")), std::vector<int>{star});
    EXPECT_EQ(log.count("TFTP: Bound (permanent) 001565A1B2C3 to sip:60@pbx.example"), 1);
    // A second unlisted phone never gets the first extension.
    std::vector<int> second = find_accounts_for_mac(str("001565000002"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], star);
    EXPECT_EQ(mac_of(star), "001565A1B2C3");
}

TEST_F(mac_binding, question_mark_serves_the_first_registered_extension) {
    int q1 = account("70", "?"), q2 = account("71", "?");
    test_support::marked_log log(true);
    EXPECT_TRUE(find_accounts_for_mac(str("001565A1B2C3")).empty());   // none registered
    registered(q2);
    EXPECT_EQ(find_accounts_for_mac(str("001565A1B2C3")), std::vector<int>{q2});
    EXPECT_EQ(log.count("TFTP: Bound (temporarily) 001565A1B2C3 to " + std::to_string(q2)), 1);
    registered(q1);
    // The choice is made anew on each call: q1 registered later but its extension row comes first,
    // so the same phone moves from q2 to q1.
    EXPECT_EQ(find_accounts_for_mac(str("001565A1B2C3")), std::vector<int>{q1});
    EXPECT_EQ(mac_of(q1), "?");   // nothing stored
    EXPECT_EQ(macs.row_count(), 0);
}

TEST_F(mac_binding, a_star_extension_without_account_falls_through_to_question_mark) {
    // No user row points to this extension, so its "*" cannot yield an account.
    int lonely = extensions.create_row(false);
    extensions.set(lonely, str("mac"), str("*"), false, false);
    int q = account("80", "?");
    account("81", "*");   // after the lonely one in row order: not tried
    registered(q);
    EXPECT_EQ(find_accounts_for_mac(str("001565A1B2C3")), std::vector<int>{q});
    EXPECT_EQ(extensions.count(str("mac"), str("*")), 2);
}

TEST_F(mac_binding, nothing_bound_gives_nothing_and_no_log) {
    account("90", "");
    test_support::marked_log log(true);
    EXPECT_TRUE(find_accounts_for_mac(str("001565A1B2C3")).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(mac_binding, texts_that_are_no_hardware_address_bind_nothing) {
    // A waiting "*" and a registered "?" are both present, so an empty result can only come from
    // the text being refused.
    int star = account("60", "*");
    int q = account("61", "?");
    registered(q);
    // Wrong lengths (0, 5 and 40), colons between the digits, and twelve characters that are not
    // hexadecimal.
    for (const std::string& mac : {std::string(), std::string("00156"), std::string(40, 'A'),
                                   std::string("00:15:65:a1:b2:c3"), std::string("GGGGGGGGGGGG")}) {
        EXPECT_TRUE(find_accounts_for_mac(str::from(mac)).empty()) << mac;
    }
    EXPECT_EQ(mac_of(star), "*");
    EXPECT_EQ(macs.row_count(), 0);
}

}  // namespace
