#include "trunkcalls/colines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "messaging/account_events.h"
#include "trunkcalls_fixture.h"

namespace {

using namespace trunkcalls_test;

struct colines_test : fixture {
    int domain = 0;
    int trunk = 0;
    void SetUp() override {
        fixture::SetUp();
        domain = add_domain("dom");
        trunk = add_trunk(domain, "gw1");
    }
    int line_of(const char* name) {
        int account = find_user(domain, str(name), false);
        return account ? users.get(account, str("id")).to_int() : 0;
    }
    std::string listed(std::string* permission = nullptr) {
        str lines, perm;
        trunk_colines_list(trunk, lines, perm);
        if (permission) *permission = S(perm);
        return S(lines);
    }
};

TEST_F(colines_test, update_and_list_through_the_edge_cases) {
    test_support::marked_log log(false);
    set_log_facility(LOG_TRUNK, true);
    std::string perm;
    EXPECT_EQ(listed(&perm), "");
    EXPECT_EQ(perm, "");

    // Creation: two lines in list order, each an account of type colines
    // whose id is its colines row.
    trunk_update_colines(trunk, str("100 101:o"), str("perm1"), domain);
    int l100 = line_of("100"), l101 = line_of("101");
    ASSERT_NE(l100, 0);
    ASSERT_NE(l101, 0);
    EXPECT_LT(l100, l101);
    int a100 = find_user(domain, str("100"), false);
    EXPECT_EQ(S(users.get(a100, str("type"))), "colines");
    EXPECT_EQ(S(users.get(a100, str("dialog_subscribe"))), "perm1");
    EXPECT_EQ(S(colines.get(l100, str("trunk"))), S(dec(trunk)));
    EXPECT_EQ(S(colines.get(l101, str("type"))), "o");
    EXPECT_EQ(listed(&perm), "100 101:o");
    EXPECT_EQ(perm, "perm1");
    EXPECT_EQ(log.count("coline 100 is being created, size = 1"), 1);
    EXPECT_EQ(log.count("coline 101 is being created, size = 1"), 1);
    EXPECT_EQ(level_of("coline 100 is being created, size = 1"), 7);

    // Update: 101 kept and retyped, 100 deleted with its account, 102 new.
    trunk_update_colines(trunk, str("101:i 102"), str("perm2"), domain);
    EXPECT_EQ(line_of("101"), l101);
    EXPECT_EQ(S(colines.get(l101, str("type"))), "i");
    EXPECT_FALSE(users.has_row(a100));
    EXPECT_FALSE(colines.has_row(l100));
    EXPECT_EQ(log.count("coline 101 already existis"), 1);
    EXPECT_EQ(log.count("Erasing coline 101 from the list"), 1);
    EXPECT_EQ(log.count("Deleting coline 100 (user = " + std::to_string(a100) + ") from the system"), 1);
    EXPECT_EQ(level_of("Deleting coline 100 (user = " + std::to_string(a100) + ") from the system"), 7);
    EXPECT_EQ(listed(&perm), "101:i 102");
    EXPECT_EQ(perm, "perm2");

    // Duplicates, repeated blanks, a name without type after ":" and an
    // entry without name: one new line 103, 102 loses nothing.
    int before = colines.row_count();
    trunk_update_colines(trunk, str("  101:i   102  103 103\t103 :o 104: "), str("perm2"), domain);
    EXPECT_EQ(colines.row_count(), before + 2);
    EXPECT_EQ(listed(), "101:i 102 103 104");
    EXPECT_EQ(S(colines.get(line_of("104"), str("type"))), "");

    // A name in use by another account cannot become a line: the update
    // ends there, lines before it stay, those after it are not created.
    add_account(domain, "200");
    trunk_update_colines(trunk, str("101:i 102 103 104 105 200 300"), str("perm2"), domain);
    EXPECT_NE(line_of("105"), 0);
    EXPECT_EQ(find_user(domain, str("300"), false), 0);
    EXPECT_EQ(listed(), "101:i 102 103 104 105");
    // That line goes to the application facility, not the trunk one.
    EXPECT_EQ(log.count("Could not create CO line 200"), 0);
    set_log_facility(LOG_APP, true);
    trunk_update_colines(trunk, str("101:i 102 103 104 105 200 300"), str("perm2"), domain);
    EXPECT_EQ(log.count("Could not create CO line 200"), 1);
    EXPECT_EQ(level_of("Could not create CO line 200"), 4);

    // A row without its account is left alone by the update and the list.
    int orphan = colines.create_row(false);
    colines.set(orphan, str("trunk"), dec(trunk), false, false);

    // The empty list deletes every line with its account.
    trunk_update_colines(trunk, str(), str(), domain);
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(find_user(domain, str("101"), false), 0);
    EXPECT_EQ(users.count(str("type"), str("colines")), 0);
    EXPECT_TRUE(colines.has_row(orphan));
    EXPECT_EQ(colines.row_count(), 1);
}

struct allocation_test : colines_test {
    int caller = 0;
    void SetUp() override {
        colines_test::SetUp();
        caller = add_account(domain, "40");
        set_setting(s_email_list_performance, str("admin@example.com"), false);
    }
    void seize(int line, int account, int64_t age_ns) {
        colines.set(line, str("user"), dec(account), false, false);
        colines.set(line, str("ts"), stamp(fake_now_ns - age_ns), false, false);
    }
};

TEST_F(allocation_test, a_trunk_without_lines_allocates_no_line) {
    int line = 77;
    EXPECT_TRUE(coline_allocate(trunk, str("i"), line, caller, str()));
    EXPECT_EQ(line, 0);
    EXPECT_TRUE(take_system_email_outbox().empty());
}

TEST_F(allocation_test, free_lines_by_type_and_state) {
    trunk_update_colines(trunk, str("1:i 2:o 3 4"), str(), domain);
    int l1 = line_of("1"), l2 = line_of("2"), l3 = line_of("3"), l4 = line_of("4");
    int line = 0;
    // Outgoing calls exclude "i", incoming ones "o".
    EXPECT_TRUE(coline_allocate(trunk, str("i"), line, 0, str()));
    EXPECT_EQ(line, l2);
    EXPECT_TRUE(coline_allocate(trunk, str("o"), line, 0, str()));
    EXPECT_EQ(line, l1);
    // Busy lines and lines seized by others are not free; a leg "0" is.
    colines.set(l1, str("leg"), str("12"), false, false);
    colines.set(l2, str("leg"), str("0"), false, false);
    seize(l3, caller + 100, seconds(5));
    EXPECT_TRUE(coline_allocate(trunk, str("o"), line, 0, str()));
    EXPECT_EQ(line, l4);
    EXPECT_TRUE(coline_allocate(trunk, str("i"), line, 0, str()));
    EXPECT_EQ(line, l2);
    // A seizure that is over is released by the allocation that looks at it.
    colines.set(l2, str("leg"), str("13"), false, false);
    colines.set(l4, str("leg"), str("14"), false, false);
    seize(l3, caller + 100, seconds(61));
    EXPECT_TRUE(coline_allocate(trunk, str("i"), line, 0, str()));
    EXPECT_EQ(line, l3);
    EXPECT_EQ(S(colines.get(l3, str("user"))), "");
    EXPECT_TRUE(take_system_email_outbox().empty());
}

TEST_F(allocation_test, the_callers_own_seizure_whatever_its_type_or_trunk) {
    int other = add_trunk(domain, "gw2");
    trunk_update_colines(trunk, str("1 2"), str(), domain);
    trunk_update_colines(other, str("9:i"), str(), domain);
    int l9 = line_of("9");
    seize(l9, caller, seconds(10));
    int line = 0;
    EXPECT_TRUE(coline_allocate(trunk, str("i"), line, caller, str()));
    EXPECT_EQ(line, l9);
    // Once expired it is released and the search goes on.
    seize(l9, caller, seconds(61));
    EXPECT_TRUE(coline_allocate(trunk, str("i"), line, caller, str()));
    EXPECT_EQ(line, line_of("1"));
    EXPECT_EQ(S(colines.get(l9, str("user"))), "");
}

TEST_F(allocation_test, a_line_named_in_the_trunks_domain) {
    trunk_update_colines(trunk, str("1:o 2"), str(), domain);
    int l1 = line_of("1");
    colines.set(l1, str("leg"), str("5"), false, false);
    int line = 0;
    // Taken as named, whatever its type and state.
    EXPECT_TRUE(coline_allocate(trunk, str("o"), line, 0, str("1")));
    EXPECT_EQ(line, l1);
    // A disabled line, an account of another type, an unknown name and a
    // name of another domain fall through to the free lines.
    add_account(domain, "50");
    int elsewhere = add_domain("other");
    add_account(elsewhere, "60", "colines");
    users.set(find_user(domain, str("1"), false), str("disabled"), str("true"), false, false);
    for (const char* name : {"1", "50", "nope", "60"}) {
        EXPECT_TRUE(coline_allocate(trunk, str("o"), line, 0, str(name))) << name;
        EXPECT_EQ(line, line_of("2")) << name;
    }
}

TEST_F(allocation_test, no_line_fails_with_one_mail_per_failure) {
    std::string list;
    for (int i = 0; i < 20; i++) list += (i ? " 5" : "5") + std::to_string(10 + i);
    trunk_update_colines(trunk, str::from(list), str(), domain);
    for (int row : colines.select_all(1000, 0, false)) colines.set(row, str("leg"), str("7"), false, false);
    int line = 5;
    EXPECT_FALSE(coline_allocate(trunk, str("i"), line, caller, str()));
    EXPECT_EQ(line, 0);
    EXPECT_FALSE(coline_allocate(trunk, str("o"), line, 0, str()));
    std::vector<system_email> mails = take_system_email_outbox();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(S(mails[0].to), "admin@example.com");
    EXPECT_EQ(S(mails[0].subject), "CO-line allocation failed on trunk gw1");
    str body = str::format("All lines %s are busy. This is a notification email. Do not reply.", str::from(list));
    EXPECT_EQ(S(mails[0].body), S(wrap_text(body, 72)));
    std::string text = S(mails[0].body);
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 72u);

    struct gate {
        const char* type;
        const char* send_email;
        const char* setting;
        size_t mails;
    };
    const gate gates[] = {
        {"register", "", "true", 0},       {"register", "false", "true", 0}, {"register", "true", "true", 1},
        {"gateway", "", "true", 1},        {"gateway", "false", "", 1},      {"gateway", "", "false", 0},
        {"register", "true", "false", 0},
    };
    for (const gate& g : gates) {
        trunks.set(trunk, str("type"), str(g.type), false, false);
        trunks.set(trunk, str("send_email"), str(g.send_email), false, false);
        set_setting(s_email_coline_allocation, str(g.setting), false);
        EXPECT_FALSE(coline_allocate(trunk, str("i"), line, 0, str()));
        EXPECT_EQ(take_system_email_outbox().size(), g.mails) << g.type << " " << g.send_email << " " << g.setting;
    }
}

TEST_F(allocation_test, a_line_without_account_still_counts) {
    int orphan = colines.create_row(false);
    colines.set(orphan, str("trunk"), dec(trunk), false, false);
    int line = 0;
    EXPECT_TRUE(coline_allocate(trunk, str("i"), line, 0, str()));
    EXPECT_EQ(line, orphan);
}

struct seizure_test : allocation_test {};

TEST_F(seizure_test, released_after_the_timeout_by_the_next_check) {
    trunk_update_colines(trunk, str("1 2 3 4 5 6"), str(), domain);
    struct aged {
        const char* line;
        const char* ts;   // null: the stamp of age seconds ago
        double age;
        bool released;
    };
    const aged cases[] = {
        {"1", nullptr, 61, true},
        {"2", nullptr, 60, false},
        {"3", nullptr, 60.4, false},   // rounded to the nearest second
        {"4", nullptr, 60.6, true},
        {"5", nullptr, -5, true},      // a stamp from before a host restart
        {"6", "not-hex-not-hex!", 0, true},   // reads as 0: 100000 s old
    };
    for (const aged& c : cases) {
        int l = line_of(c.line);
        seize(l, caller, seconds(c.age));
        if (c.ts) colines.set(l, str("ts"), str(c.ts), false, false);
    }
    messaging_requests.clear();
    colines_check_seizures();
    for (const aged& c : cases)
        EXPECT_EQ(colines.get(line_of(c.line), str("user")).empty(), c.released) << "line " << c.line;
    int released = 0;
    for (const str& r : messaging_requests)
        if (r.view().starts_with("notify_account_watchers")) released++;
    EXPECT_EQ(released, 4);
    EXPECT_EQ(S(colines.get(line_of("1"), str("ts"))), "");
    // A longer setting keeps them; a line nobody seized is never touched.
    set_setting(s_seize_timeout, str("120"), false);
    seize(line_of("1"), caller, seconds(100));
    EXPECT_FALSE(coline_check_seize_timeout(line_of("1")));
    EXPECT_FALSE(coline_check_seize_timeout(line_of("3") + 1000));
    fake_now_ns += seconds(21);
    colines_check_seizures();
    EXPECT_EQ(S(colines.get(line_of("1"), str("user"))), "");
}

}  // namespace
