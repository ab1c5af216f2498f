// The address-book and current-call form actions.
#include <gtest/gtest.h>

#include <string>

#include "config/table.h"
#include "webpages/form_handler.h"
#include "webpages_fixture.h"

namespace {

using namespace webpages_test;

// Posts address-book and call forms through handle_form and reads the tables afterwards to see
// which rows changed. Rights 2 stand for a user's login, 1 for a domain administrator and 0 for
// the administrator. The set-up makes two domains and two accounts, so a test can set an entry the
// session may touch beside ones it may not. Every post sets the session's domain and account
// again, while table rows and the log build up through a test.
class list_form_actions : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        domain = domains.create_row(false);
        domains.set(domain, str("name"), str("a.example"), false, false);
        other = domains.create_row(false);
        account = users.create_row(false);
        users.set(account, str("domain"), s(std::to_string(domain)), false, false);
        // Gets no domain of its own; the tests place this account's entries in a domain through
        // entry().
        stranger = users.create_row(false);
    }
    // Posts the fields as a session of those rights in the domain, viewing the account.
    void post(const std::vector<std::pair<std::string, std::string>>& fields, int rights = 2) {
        http_request& r = request(rights);
        // The session, not the form, says which domain and account are acted for, so both are set
        // before the form is handled.
        session()->set_variable(str("domain"), s(std::to_string(domain)));
        session()->set_variable(str("id"), s(std::to_string(account)));
        // A map keeps one value for each name: if a test lists a field twice, the later value
        // wins.
        std::map<str, str> form;
        for (auto& [n, v] : fields) form[s(n)] = s(v);
        r.detached_output = str();
        r.handle_form(str("x.htm"), form);
    }
    // A user of 0 leaves the column empty, which marks an entry of the domain's shared book. The
    // first name "F" is a marker: a test that still reads "F" knows the entry was not overwritten.
    int entry(int d, int user, const char* number, const char* speed = "") {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("domain"), s(std::to_string(d)), false, false);
        adrbook.set(r, str("user"), user ? s(std::to_string(user)) : str(), false, false);
        adrbook.set(r, str("number"), str(number), false, false);
        adrbook.set(r, str("first"), str("F"), false, false);
        adrbook.set(r, str("speed"), str(speed), false, false);
        return r;
    }
    std::string cell(int row, const char* column) { return S(adrbook.get(row, str(column))); }
    int domain = 0, other = 0, account = 0, stranger = 0;
    test_support::marked_log log{true};
};

TEST_F(list_form_actions, search_add_and_change_within_the_domain_only) {
    post({{"searchadrbook", "1"}, {"search", "Ann"}, {"maxlen", "99999999999"}});
    EXPECT_EQ(S(session()->get_variable(str("search"))), "Ann");
    // The value is too large for 32 bits and must be kept as the text that was posted.
    EXPECT_EQ(S(session()->get_variable(str("maxlen"))), "99999999999");

    // Holds speed code *5 so that the administrator's entry further down collides with it.
    int old = entry(domain, 0, "5", "*5");
    // The shared book is the domain administrators': a user's domain-mode
    // entry is not made.
    int before = adrbook.row_count();
    post({{"addadrbook", "1"}, {"mode", "domain"}, {"number", "+49 (30) 1234"}, {"first", "Ann"}});
    EXPECT_EQ(adrbook.row_count(), before);
    // Changing an existing shared entry is refused to a user as well, not just adding one.
    post({{"addadrbook", "1"}, {"mode", "domain"}, {"adrbook", std::to_string(old)}, {"number", "6"}, {"first", "U"}});
    EXPECT_EQ(cell(old, "first"), "F");
    post({{"addadrbook", "1"}, {"mode", "domain"}, {"number", "+49 (30) 1234"}, {"first", "Ann"}, {"last", "Lee"},
          {"type", "white"}, {"cmc", "c"}, {"comment", "x"}, {"speed", "*5"}}, 1);
    int row = adrbook.last_row_id();
    // If nothing had been created, the last row would still be the old entry and the checks below
    // would read the wrong row.
    ASSERT_NE(row, old);
    EXPECT_EQ(cell(row, "display_number"), "+49 (30) 1234");
    // The number is stored without blanks and brackets, while display_number keeps it as typed.
    EXPECT_EQ(cell(row, "number").find_first_of(" ()"), std::string::npos) << cell(row, "number");
    EXPECT_EQ(cell(row, "user"), "");
    // The posted last name is stored in the column called name.
    EXPECT_EQ(cell(row, "name"), "Lee");
    EXPECT_EQ(cell(row, "speed"), "*5");
    EXPECT_EQ(cell(old, "speed"), "");   // the code now belongs to the new entry
    EXPECT_EQ(log.count("Setting speed dial number: *5 is ambiguous, erasing old entry"), 1);

    // Personal mode: owned by the session's account.
    post({{"addadrbook", "1"}, {"mode", ""}, {"number", "7"}, {"first", "Own"}});
    int mine = adrbook.last_row_id();
    EXPECT_EQ(cell(mine, "user"), std::to_string(account));

    // Another domain's entry, or another account's personal entry: nothing written, nothing created.
    int foreign = entry(other, 0, "9");
    int strangers = entry(domain, stranger, "8");
    // Counted after both target entries exist. The two refused posts must add nothing, so the
    // single accepted post at the end leaves exactly one row more.
    int rows = adrbook.row_count();
    for (int target : {foreign, strangers}) {
        post({{"addadrbook", "1"}, {"adrbook", std::to_string(target)}, {"number", "1"}, {"first", "Hacked"}});
        EXPECT_EQ(cell(target, "first"), "F");
    }
    // "x" is no row id, so the post makes a new entry instead of changing one.
    post({{"addadrbook", "1"}, {"adrbook", "x"}, {"mode", "domain"}, {"number", "2"}, {"first", "New"}}, 1);
    EXPECT_EQ(adrbook.row_count(), rows + 1);
}

TEST_F(list_form_actions, import_twice_without_doubles_and_clear_of_the_owner_only) {
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows, and the "A" of "Ann" is one. The fields are first name, last name, number,
    // speed code and comment. Bob's quoted first name contains a line break that must not end the
    // record. The third record has no number and the fourth no name; neither is imported.
    std::string csv = "\xEF\xBB\xBF" "Ann\tLee\t+49 30 1\t*7\tc1\r\n"
                      "\"Bob\r\nJr\"\tBrown\t200\t8\t\r\n"
                      "\tNo number\t\t\t\r\n"
                      "\t\t300\t\t\r\n";
    csv += "Wide\tCols\t400";
    // Thousands of surplus columns follow the number. The first two fall on speed code and
    // comment, so cmc is "x", and the rest must be ignored.
    for (int i = 0; i < 5000; i++) csv += "\tx";
    csv += "\n";
    int domain_entry = entry(domain, 0, "555");
    // Has the same account and number as Bob's record but lies in the other domain, so it must
    // neither count as a double nor be removed by the clear.
    int foreign = entry(other, account, "200");
    // The second round imports the same data again and must find the entries of the first.
    for (int round = 0; round < 2; round++) post({{"loadadrbook", "1"}, {"csv", csv}, {"mode", "personal"}});
    auto mine = adrbook.select(str("user"), s(std::to_string(account)), 100, 0, false);
    ASSERT_EQ(mine.size(), 4u);   // the foreign domain's entry and three imported ones
    int ann = -1, bob = -1;
    for (int r : mine) {
        if (cell(r, "first") == "Wide") EXPECT_EQ(cell(r, "cmc"), "x");
        if (cell(r, "first") == "Ann") ann = r;
        if (cell(r, "name") == "Brown") bob = r;
    }
    // The searches start at -1, so this stops the test before a row that was not found is read.
    ASSERT_GT(ann, 0);
    ASSERT_GT(bob, 0);
    EXPECT_EQ(cell(ann, "display_number"), "+49 30 1");
    EXPECT_EQ(cell(ann, "speed"), "*7");
    EXPECT_EQ(cell(ann, "cmc"), "c1");
    EXPECT_EQ(cell(bob, "first"), "Bob\r\nJr");
    // Bob's record gives "8" as speed code; it is dropped but the entry is still imported.
    EXPECT_EQ(cell(bob, "speed"), "");   // no leading "*"
    EXPECT_EQ(cell(ann, "domain"), std::to_string(domain));

    // An empty import with clear set only deletes: the account's own entries in this domain go,
    // while the shared entry and the one in the other domain stay.
    post({{"loadadrbook", "1"}, {"csv", ""}, {"clear", "true"}, {"mode", "personal"}});
    EXPECT_FALSE(adrbook.has_row(ann));
    EXPECT_FALSE(adrbook.has_row(bob));
    EXPECT_TRUE(adrbook.has_row(domain_entry));
    EXPECT_TRUE(adrbook.has_row(foreign));

    int rows = adrbook.row_count();
    // Semicolons separate fields as tabs do; the same text is accepted further down with rights 1.
    post({{"loadadrbook", "1"}, {"csv", "A;B;77;*1;\n"}, {"mode", "domain"}});
    EXPECT_EQ(adrbook.row_count(), rows);   // not into the shared book from a user's login
    post({{"loadadrbook", "1"}, {"csv", "", }, {"clear", "true"}, {"mode", "domain"}});
    EXPECT_TRUE(adrbook.has_row(domain_entry));
    post({{"loadadrbook", "1"}, {"csv", "A;B;77;*1;\n"}, {"mode", "domain"}}, 1);
    int shared = adrbook.last_row_id();
    EXPECT_EQ(cell(shared, "user"), "");
    EXPECT_EQ(cell(shared, "speed"), "*1");
}

TEST_F(list_form_actions, delete_and_mark_only_entries_the_session_may_touch) {
    int shared = entry(domain, 0, "1");
    int mine = entry(domain, account, "2");
    int strangers = entry(domain, stranger, "3");
    int foreign = entry(other, 0, "4");
    // Builds the checkbox field of one entry, for example "address_7" with the value "on" for row
    // 7.
    auto sel = [](int r) { return std::pair<std::string, std::string>("address_" + std::to_string(r), "on"); };
    // Allowed and forbidden entries are sent together: the handler must mark the user's own entry
    // and pass over the others.
    post({{"white_list", "1"}, sel(shared), sel(mine), sel(strangers), sel(foreign)});
    EXPECT_EQ(cell(shared, "type"), "");   // the shared book is not a user's
    post({{"adrbookdel", std::to_string(shared)}});
    EXPECT_TRUE(adrbook.has_row(shared));
    post({{"white_list", "1"}, sel(shared)}, 1);
    EXPECT_EQ(cell(shared, "type"), "white");
    // This mark comes from the user's post above; the administrator's post selected only the
    // shared entry.
    EXPECT_EQ(cell(mine, "type"), "white");
    EXPECT_EQ(cell(strangers, "type"), "");
    EXPECT_EQ(cell(foreign, "type"), "");
    post({{"black_list", "1"}, sel(mine)});
    EXPECT_EQ(cell(mine, "type"), "black");
    post({{"adrbookdel", std::to_string(foreign)}});
    post({{"adrbookdel", std::to_string(strangers)}});
    post({{"adrbookdel", "-1"}});
    EXPECT_TRUE(adrbook.has_row(foreign));
    EXPECT_TRUE(adrbook.has_row(strangers));
    // A forbidden entry in the selection must not keep the permitted one from being deleted.
    post({{"delete_address", "1"}, sel(mine), sel(foreign)});
    EXPECT_FALSE(adrbook.has_row(mine));
    EXPECT_TRUE(adrbook.has_row(foreign));
    // The administrator may delete any account's entry of the domain.
    post({{"adrbookdel", std::to_string(strangers)}}, 0);
    EXPECT_FALSE(adrbook.has_row(strangers));
}

TEST_F(list_form_actions, delete_call_of_the_session_domain) {
    int foreign = cobjs.create_row(false);
    cobjs.set(foreign, str("domain"), s(std::to_string(other)), false, false);
    post({{"delete_call", std::to_string(foreign)}}, 1);
    // Neither 0 nor 424242 is the id of a call made here, and posting them must leave the existing
    // call alone, even with rights 0.
    post({{"delete_call", "0"}}, 1);
    post({{"delete_call", "424242"}}, 0);
    EXPECT_TRUE(cobjs.has_row(foreign));
    // A user's login ends no call, not even one of its domain.
    int own = cobjs.create_row(false);
    cobjs.set(own, str("domain"), s(std::to_string(domain)), false, false);
    post({{"delete_call", std::to_string(own)}}, 2);
    EXPECT_TRUE(cobjs.has_row(own));
}

}  // namespace
