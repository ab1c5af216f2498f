// Accounts created and changed from CSV texts, and the bulk guard they run
// under.
#include "webpages/account_csv_import.h"

#include <gtest/gtest.h>

#include "admin/domain_admin.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "config/table.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

str dec(int n) { return str::format("%d", n); }

class account_csv_import : public fixture {
protected:
    void SetUp() override {
        // The base fixture goes first; the rows below are created on top of its state.
        fixture::SetUp();
        domain = create_domain(str("pbx.example"), str());
        other = create_domain(str("other.example"), str());
        // The session's domain decides where an import puts its accounts, whatever the text says.
        session.set_variable(s("domain"), dec(domain));
        // "Local" and "Desk" are the names that the CSV texts carry; an import must turn them into
        // these row ids.
        plan = dial_plan.create_row(false);
        dial_plan.set(plan, s("domain"), dec(domain), false, false);
        dial_plan.set(plan, s("name"), s("Local"), true, false);
        profile = button_lists.create_row(false);
        button_lists.set(profile, s("domain"), dec(domain), false, false);
        button_lists.set(profile, s("name"), s("Desk"), true, false);
    }
    // A dom of 0 stands for the fixture's own domain. The result is 0 when the name is not found.
    int user(const char* name, int dom = 0) { return find_user(dom ? dom : domain, s(name), false); }
    // Takes two steps: the account's "id" column is the row number in the table of its type. It is
    // meaningful only for accounts of type extensions, since another type's id would point at an
    // unrelated row here.
    std::string ext(int account, const char* column) {
        return S(extensions.get(users.get(account, s("id")).to_int(), s(column)));
    }
    http_session session{1};
    int domain = 0, other = 0, plan = 0, profile = 0;
};

TEST_F(account_csv_import, import_with_each_separator_and_the_translations) {
    for (const char* sep : {",", ";", "\t"}) {
        std::string t = std::string("type") + sep + "alias" + sep + "first_name" + sep + "dial_plan" + sep + "profile" +
                        sep + "email_cdr\r\n";
        // A digit for each separator keeps the names apart, because all three rounds import into
        // the same domain: the comma round makes 410, 4101, 411 and 710, the semicolon round 420
        // and so on.
        std::string n = sep[0] == ',' ? "1" : sep[0] == ';' ? "2" : "3";
        // The alias field holds two names parted by a blank, both for one account. The display
        // name is quoted since it contains a comma, and its doubled quotes read back as single
        // ones: Ann, "A".
        t += std::string("extensions") + sep + "4" + n + "0 4" + n + "01" + sep + "\"Ann, \"\"A\"\"\"" + sep +
             "Local" + sep + "Desk" + sep + "a@example.com\r\n";
        // Unknown plan and profile names are stored as "0" and do not stop the row. The row also
        // ends one field before the header does, and it closes with a bare LF after a first line
        // with CR LF.
        t += std::string("extensions") + sep + "4" + n + "1" + sep + "Bob" + sep + "Nowhere" + sep + "None\n";
        t += std::string("hunts") + sep + "7" + n + "0" + sep + "x\n";
        import_accounts_csv(s(t), session);
        int a = user(("4" + n + "0").c_str());
        ASSERT_GT(a, 0) << sep;
        EXPECT_EQ(user(("4" + n + "01").c_str()), a);
        EXPECT_EQ(ext(a, "first_name"), "Ann, \"A\"");
        EXPECT_EQ(users.get(a, s("dial_plan")).to_int(), plan);
        EXPECT_EQ(ext(a, "profile"), std::to_string(profile));
        EXPECT_EQ(S(users.get(a, s("email_cdr"))), "a@example.com");
        // The text has no epid column, yet the new account gets an endpoint id of ten characters.
        EXPECT_EQ(S(users.get(a, s("epid"))).size(), 10u);
        int b = user(("4" + n + "1").c_str());
        ASSERT_GT(b, 0);
        EXPECT_EQ(S(users.get(b, s("dial_plan"))), "0");
        EXPECT_EQ(ext(b, "profile"), "0");
        int h = user(("7" + n + "0").c_str());
        ASSERT_GT(h, 0);
        EXPECT_TRUE(hunts.has_row(users.get(h, s("id")).to_int()));
    }
}

TEST_F(account_csv_import, bad_texts_create_nothing_and_never_move_an_account) {
    // In turn: a header without rows, an empty text, a header without "type", and rows that lack
    // either the alias or the type.
    import_accounts_csv(s("type,alias,first_name\n"), session);
    import_accounts_csv(s(""), session);
    import_accounts_csv(s("alias,first_name\n40,x\n"), session);
    import_accounts_csv(s("type,alias\nextensions,\n,41\n"), session);
    EXPECT_EQ(users.row_count(), 0);
    // domain, id and a second type column are not taken from the text; a
    // quoted line end stays inside its field.
    import_accounts_csv(s("type,alias,domain,id,first_name\nextensions,40," + S(dec(other)) +
                          ",1,\"two\nlines\"\n"),
                        session);
    int a = user("40");
    ASSERT_GT(a, 0);
    EXPECT_EQ(users.get(a, s("domain")).to_int(), domain);
    EXPECT_EQ(ext(a, "first_name"), "two\nlines");
    EXPECT_EQ(user("40", other), 0);
    // A name in use and bad names: refused by create_user, the rest goes on.
    import_accounts_csv(s("type,alias\nextensions,40\nextensions,+12a\nextensions,42\n"), session);
    // Still "true" after 42 was created from a later row, so a success does not clear the mark of
    // an earlier refusal.
    EXPECT_EQ(S(session.get_variable(s("user_exists"))), "true");
    EXPECT_GT(user("42"), 0);
}

TEST_F(account_csv_import, update_by_name_with_its_own_type) {
    test_support::marked_log log(true);
    import_accounts_csv(s("type;alias;first_name;email_cdr\nextensions;40;Ann;a@x\nextensions;41;Bob;b@x\nhunts;700;\n"),
                        session);
    int a = user("40"), b = user("41"), h = user("700");
    int hunt_row = users.get(h, s("id")).to_int();
    // One row changes several accounts when its alias field lists several names. An empty field
    // under a header column clears the value, as email_cdr shows, and the unknown 99 is logged
    // without holding up 40 and 41.
    update_accounts_csv(s("type;alias;first_name;email_cdr;dial_plan\nextensions;40 41 99;Same;;Local\n"
                          "extensions;700;Owned;;\n"),
                        session);
    for (int x : {a, b}) {
        EXPECT_EQ(ext(x, "first_name"), "Same");
        EXPECT_EQ(S(users.get(x, s("email_cdr"))), "");
        EXPECT_EQ(users.get(x, s("dial_plan")).to_int(), plan);
    }
    EXPECT_EQ(log.count("Account 99 not found in domain pbx.example for the update"), 1);
    // The hunt group is no extension: its record and the extension that
    // shares its row id stay as they were.
    EXPECT_EQ(extensions.find(s("first_name"), s("Owned")), 0);
    EXPECT_EQ(hunts.find(s("first_name"), s("Owned")), 0);
    EXPECT_TRUE(hunts.has_row(hunt_row));
    EXPECT_EQ(log.count("Account 700 is of type hunts, not extensions: not updated"), 1);
    // An account of another domain is never found.
    int f = 0;
    {
        // A second session with its own domain creates another 40. The update further down runs
        // under the first session, so it must reach only that session's 40 and leave "Far" as it
        // is.
        http_session there(0);
        there.set_variable(s("domain"), dec(other));
        import_accounts_csv(s("type,alias,first_name\nextensions,40,Far\n"), there);
        f = user("40", other);
    }
    update_accounts_csv(s("type,alias,first_name\nextensions,40,Near\n"), session);
    EXPECT_EQ(ext(f, "first_name"), "Far");
}

TEST_F(account_csv_import, the_bulk_guard_ends_in_the_unguarded_state) {
    std::string csv = "type,alias\n";
    for (int i = 0; i < 50; i++) csv += "extensions," + std::to_string(100 + i) + "\n";
    import_accounts_csv(s(csv), session);
    // A copy, taken before further accounts are created, so that later changes to the index cannot
    // alter what is compared.
    std::vector<int32_t> guarded = domain_account_index[domain];
    // The same accounts one by one, unguarded, in a fresh domain.
    http_session one(0);
    int d2 = create_domain(str("two.example"), str());
    one.set_variable(s("domain"), dec(d2));
    for (int i = 0; i < 50; i++) create_user(one, {s(std::to_string(100 + i))}, s("extensions"));
    std::vector<int32_t> unguarded = domain_account_index[d2];
    ASSERT_EQ(guarded.size(), 50u);
    ASSERT_EQ(unguarded.size(), 50u);
    // The two domains have different alias rows, so the names behind the ids are compared,
    // position by position; this also proves that both ways give the same order.
    for (size_t i = 0; i < 50; i++)
        EXPECT_EQ(S(user_alias.get(guarded[i], s("name"))), S(user_alias.get(unguarded[i], s("name"))));
    EXPECT_FALSE(account_bulk_guard::active());
    // Nested guards: the work waits for the outermost.
    {
        account_bulk_guard outer;
        {
            account_bulk_guard inner;
            create_user(session, {s("300")}, s("hunts"));
        }
        // The inner guard has ended and the account exists, but the index still lists the 50 from
        // before. Code that runs under a guard must not expect its new accounts in the index.
        EXPECT_EQ(domain_account_index[domain].size(), 50u);
    }
    // The end of the outer guard brings the index up to date, with 300 as the 51st entry.
    EXPECT_EQ(domain_account_index[domain].size(), 51u);
}

}  // namespace
