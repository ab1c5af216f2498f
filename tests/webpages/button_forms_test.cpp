// The button-profile forms: saving keys row by row and as CSV, the personal
// profile of a user, choosing a shared profile, the re-synchronisation of
// the phones and the button users after account changes.
#include "webpages/button_forms.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "messaging/account_events.h"
#include "web/http_session.h"
#include "core/html_text.h"

namespace {

std::string S(const str& t) { return t.to_string(); }

// Each test starts with two domains, where alice and bob belong to the first. The helpers build
// profiles, keys and registrations straight in the tables, a session and a form are handed to the
// function under test, and the result is read back through keys() and pushes().
class button_forms : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("a.example");
        other = add_domain("b.example");
        alice = add_account(d, "alice");
        bob = add_account(d, "bob");
        // Cleared last, after the accounts are created, so that pushes() reports only requests
        // queued once the set-up is over.
        messaging_requests.clear();
    }
    // An empty user makes a shared profile; a personal one carries the account number there, which
    // is how the tests later find it.
    int profile(int domain, const char* name, const char* user = "") {
        int p = button_lists.create_row(false);
        button_lists.set(p, str("name"), str(name), false, false);
        button_lists.set(p, str("domain"), dec(domain), false, false);
        button_lists.set(p, str("user"), str(user), false, false);
        return p;
    }
    // Leaves "user" and "line" unset, so a value found there afterwards was written by the code
    // under test or by the test itself.
    int key(int p, const char* number, const char* type, const char* parameter) {
        int b = buttons.create_row(false);
        buttons.set(b, str("profile"), dec(p), false, false);
        buttons.set(b, str("number"), str(number), false, false);
        buttons.set(b, str("type"), str(type), false, false);
        buttons.set(b, str("parameter"), str(parameter), false, false);
        return b;
    }
    int registration(int account) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        return r;
    }
    // The domain is d whatever account is given, so passing an account of the other domain yields
    // a session whose account and domain disagree. The tests use rights 0 for an administrator, 1
    // for a domain administrator and 2 for a user.
    http_session session(int rights, int account) {
        http_session s(rights);
        s.set_variable(str("domain"), dec(d));
        s.set_variable(str("id"), dec(account));
        return s;
    }
    std::vector<int> keys(int p) {
        std::vector<int> k;
        for (int b : buttons.select(str("profile"), dec(p), 1000, 0, false)) k.push_back(b);
        return k;
    }
    // Keeps only the button requests, in queue order. Comparing the whole vector checks their
    // number as well as their text, so a second push or one to the wrong phone fails.
    std::vector<std::string> pushes() {
        std::vector<std::string> out;
        for (const str& l : messaging_requests)
            if (l.view().starts_with("push_button_config")) out.push_back(S(l));
        return out;
    }
    // The list holds bare pointers, often taken with c_str() from temporaries that live until the
    // end of the full expression. Keep the list inside the call that uses it: stored in a variable
    // first, its pointers would dangle. A name given twice keeps its last value.
    form_fields form(std::initializer_list<std::pair<const char*, const char*>> fields) {
        form_fields f;
        for (auto& [n, v] : fields) f[str(n)] = str(v);
        return f;
    }
    int d = 0, other = 0, alice = 0, bob = 0;
};

TEST(button_numbers, dnd_or_one_to_138) {
    for (const char* ok : {"dnd", "1", "138", "42"}) EXPECT_TRUE(is_valid_button_number(str(ok))) << ok;
    // Beyond the range limits 0 and 139, these check that the whole text has to match: " 1" and
    // "01x" would pass a lenient number parser, and "DND" shows that case matters.
    for (const char* bad : {"0", "139", "P1", "", "-1", " 1", "1000", "DND", "01x"})
        EXPECT_FALSE(is_valid_button_number(str(bad))) << bad;
}

TEST_F(button_forms, administrator_saves_rows_adds_and_deletes_keys_and_resyncs_the_users) {
    int p = profile(d, "Desk");
    int k1 = key(p, "1", "speed", "x");
    int k2 = key(p, "2", "speed", "y");
    int foreign_profile = profile(d, "Other");
    int foreign = key(foreign_profile, "5", "speed", "z");
    extensions.set(record_of(bob), str("profile"), dec(p), false, false);
    int reg = registration(bob);
    registration(alice);  // alice does not use the profile
    http_session s = session(1, 0);
    test_support::marked_log log(true);
    // The field letter picks the column (a number, b type, c parameter, l label) and the digits
    // pick the key's row, with 0 for a new key. So k1 becomes key 7 for alice, k2 is deleted
    // because its number is empty, and the row-0 fields add a dnd key. The key of the other
    // profile is named too, but must be refused.
    save_buttons(s, form({{"button", S(dec(p)).c_str()}, {"name", "Front desk"},
                          {str::format("a%d", k1).to_string().c_str(), "7"},
                          {str::format("b%d", k1).to_string().c_str(), "extension"},
                          {str::format("c%d", k1).to_string().c_str(), "alice"},
                          {str::format("l%d", k1).to_string().c_str(), "Al\"ice"},
                          {str::format("a%d", k2).to_string().c_str(), ""},
                          {str::format("a%d", foreign).to_string().c_str(), "9"},
                          {"a0", "3"}, {"b0", "dnd"}, {"c0", ""}, {"l0", "DND"}}));
    EXPECT_EQ(S(button_lists.get(p, str("name"))), "Front desk");
    EXPECT_EQ(S(buttons.get(k1, str("number"))), "7");
    // The account is derived on saving: the parameter "alice" is looked up and her account number
    // stored in "user", with her name in "line". Neither was posted.
    EXPECT_EQ(S(buttons.get(k1, str("user"))), S(dec(alice)));
    EXPECT_EQ(S(buttons.get(k1, str("line"))), "alice");
    EXPECT_EQ(S(buttons.get(k1, str("label"))), "Al\"ice");
    EXPECT_FALSE(buttons.has_row(k2));
    EXPECT_EQ(S(buttons.get(foreign, str("number"))), "5");
    EXPECT_EQ(log.count("Invalid button reference"), 1);
    std::vector<int> now = keys(p);
    ASSERT_EQ(now.size(), 2u);
    // Picks the key that is not k1, so the test does not depend on the order in which select
    // returns the rows.
    int added = now[0] == k1 ? now[1] : now[0];
    EXPECT_EQ(S(buttons.get(added, str("type"))), "dnd");
    EXPECT_EQ(S(buttons.get(added, str("user"))), "0");
    // Both accounts have a registration, but only bob's extension points to this profile, so
    // exactly one push is expected, carrying his registration's row number.
    EXPECT_EQ(pushes(), std::vector<std::string>{"push_button_config " + std::to_string(reg) + " 0"});
}

TEST_F(button_forms, csv_replaces_every_key_and_rejects_bad_numbers) {
    int p = profile(d, "Desk");
    key(p, "1", "speed", "old");
    http_session s = session(0, 0);
    // The columns are number, type, parameter and label. Of the seven lines two survive: 0, 139
    // and P1 are not valid numbers, the line for 5 has no type and the last has no number. The old
    // key 1 disappears although no line mentions it, because the text replaces the whole profile.
    save_buttons(s, form({{"button", S(dec(p)).c_str()},
                          {"csv", "dnd;dnd;;Do not disturb\r\n0;speed;x;\n139;speed;x;\nP1;speed;x;\n"
                                  "138;extension;\"bob;x\";\"B\"\"ob\"\n5;;x;\n;speed;x;\n"}}));
    std::vector<int> now = keys(p);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(S(buttons.get(now[0], str("number"))), "dnd");
    EXPECT_EQ(S(buttons.get(now[0], str("label"))), "Do not disturb");
    EXPECT_EQ(S(buttons.get(now[1], str("number"))), "138");
    // The semicolon inside the quotes belongs to the parameter and does not start the label; in
    // the label the doubled quote is read as one.
    EXPECT_EQ(S(buttons.get(now[1], str("parameter"))), "bob;x");
    EXPECT_EQ(S(buttons.get(now[1], str("label"))), "B\"ob");
    // Every line rejected: the profile ends up empty.
    save_buttons(s, form({{"button", S(dec(p)).c_str()}, {"csv", "0;speed;x;"}}));
    EXPECT_TRUE(keys(p).empty());
}

TEST_F(button_forms, another_domains_profile_is_left_alone) {
    int p = profile(other, "Theirs");
    int k = key(p, "1", "speed", "x");
    http_session s = session(1, 0);
    test_support::marked_log log(true);
    // Posts a new name and a key text together, so the domain check has to come before both the
    // renaming and the replacing of the keys.
    save_buttons(s, form({{"button", S(dec(p)).c_str()}, {"name", "Mine"}, {"csv", "2;speed;y;"}}));
    EXPECT_EQ(S(button_lists.get(p, str("name"))), "Theirs");
    EXPECT_TRUE(buttons.has_row(k));
    EXPECT_EQ(log.count(S(str::format("Could not save buttons because it affects another domain. Button domain "
                                      "%d, logged in domain %d",
                                      other, d))),
              1);
}

TEST_F(button_forms, first_user_save_makes_a_personal_profile_and_copies_shared_keys) {
    int shared = profile(d, "Desk");
    int k = key(shared, "1", "speed", "x");
    extensions.set(record_of(alice), str("profile"), dec(shared), false, false);
    int reg = registration(alice);
    http_session s = session(2, alice);
    // The user posts the shared profile's number and the shared key's row, since that is what the
    // account has been using. The save must redirect both to a new personal profile and its copied
    // key.
    save_buttons(s, form({{"button", S(dec(shared)).c_str()},
                          {str::format("a%d", k).to_string().c_str(), "1"},
                          {str::format("b%d", k).to_string().c_str(), "speed"},
                          {str::format("c%d", k).to_string().c_str(), "bob"}}));
    int personal = button_lists.find(str("user"), dec(alice));
    // Stops the test when no personal profile was made, since the checks below read from that row.
    ASSERT_GT(personal, 0);
    EXPECT_NE(personal, shared);
    EXPECT_EQ(S(button_lists.get(personal, str("domain"))), S(dec(d)));
    EXPECT_EQ(S(extensions.get(record_of(alice), str("profile"))), S(dec(personal)));
    // The shared key is unchanged; the personal profile holds a copy.
    EXPECT_EQ(S(buttons.get(k, str("parameter"))), "x");
    std::vector<int> mine = keys(personal);
    ASSERT_EQ(mine.size(), 1u);
    // The edit posted under the shared key's row number landed on the copy: its parameter is now
    // "bob", which resolves to his account, while the shared key above still says "x".
    EXPECT_EQ(S(buttons.get(mine[0], str("user"))), S(dec(bob)));
    EXPECT_EQ(pushes(), std::vector<std::string>{"push_button_config " + std::to_string(reg) + " 0"});
    // A user session never reaches a shared profile, whatever it posts.
    save_buttons(s, form({{"button", S(dec(shared)).c_str()}, {"csv", "2;speed;y;"}}));
    EXPECT_TRUE(buttons.has_row(k));
    EXPECT_EQ(keys(personal).size(), 1u);
}

TEST_F(button_forms, choosing_a_shared_profile_drops_the_personal_one) {
    int shared = profile(d, "Desk");
    int personal = profile(d, "", S(dec(alice)).c_str());
    int pk = key(personal, "1", "speed", "x");
    int foreign = profile(other, "Theirs");
    extensions.set(record_of(alice), str("profile"), dec(personal), false, false);
    int reg = registration(alice);
    http_session s = session(2, alice);
    // Naming the personal profile changes nothing.
    select_button_profile(s, form({{"profile", S(dec(personal)).c_str()}}));
    EXPECT_TRUE(button_lists.has_row(personal));
    // Nothing was changed, so the phones must not be told to reload their keys.
    EXPECT_TRUE(pushes().empty());
    // Another domain's profile is refused.
    select_button_profile(s, form({{"profile", S(dec(foreign)).c_str()}}));
    EXPECT_TRUE(button_lists.has_row(personal));
    EXPECT_EQ(S(extensions.get(record_of(alice), str("profile"))), S(dec(personal)));
    // Three things have to happen together: the personal profile goes, its keys go with it so that
    // none is left pointing to a missing row, and the account's "profile" moves to the shared one.
    select_button_profile(s, form({{"profile", S(dec(shared)).c_str()}}));
    EXPECT_FALSE(button_lists.has_row(personal));
    EXPECT_FALSE(buttons.has_row(pk));
    EXPECT_EQ(S(extensions.get(record_of(alice), str("profile"))), S(dec(shared)));
    // The requests were not cleared between the three calls, so this single entry also shows that
    // the refused choice pushed nothing.
    EXPECT_EQ(pushes(), std::vector<std::string>{"push_button_config " + std::to_string(reg) + " 0"});
    // An administrator may choose any domain's shared profile.
    http_session admin = session(0, alice);
    select_button_profile(admin, form({{"profile", S(dec(foreign)).c_str()}}));
    EXPECT_EQ(S(extensions.get(record_of(alice), str("profile"))), S(dec(foreign)));
    // An account of another domain than the session's is left alone.
    int carol = add_account(other, "carol");
    http_session foreign_session = session(1, carol);
    select_button_profile(foreign_session, form({{"profile", ""}}));
    EXPECT_EQ(S(extensions.get(record_of(carol), str("profile"))), "");
}

TEST_F(button_forms, update_button_users_writes_the_account_or_zero) {
    int p = profile(d, "Desk");
    int k_alice = key(p, "1", "extension", "alice");
    int k_none = key(p, "2", "extension", "nobody");
    int k_empty = key(p, "3", "dnd", "");
    // A leftover account number that no longer fits the parameter. As "nobody" is not an account,
    // the update has to overwrite 55 with "0" and not leave it standing.
    buttons.set(k_none, str("user"), str("55"), false, false);
    update_button_users(d);
    EXPECT_EQ(S(buttons.get(k_alice, str("user"))), S(dec(alice)));
    EXPECT_EQ(S(buttons.get(k_none, str("user"))), "0");
    // A key with an empty parameter is passed over, so its "user" stays empty. This differs from
    // saving the form, where the dnd key added with an empty parameter gets "0".
    EXPECT_EQ(S(buttons.get(k_empty, str("user"))), "");
}

}  // namespace
