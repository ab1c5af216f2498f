// The dial-plan form actions: saving by editor rows and by text, choosing
// and deleting plans and entries, always within the session's domain.
#include "webpages/dial_plan_form_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/call_logs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

// Each test gets a plan in domain 7, a foreign plan in domain 8 and three trunks that cover the
// cases of use: own, another domain's but global, and another domain's not global. The actions run
// through post(), which sends a form as a browser would, and the tables are then read back with
// cell() and entries().
class dial_plan_actions : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        // With the setting empty, domain administrators may edit their plans; the refusals test
        // sets it to "false" to take that right away.
        set_setting_raw(s_dp_dom_admin, str());
        plan = add(dial_plan, {{"name", "Mine"}, {"domain", "7"}, {"global", "false"}});
        foreign = add(dial_plan, {{"name", "Theirs"}, {"domain", "8"}});
        own_trunk = add(trunks, {{"name", "Own"}, {"domain", "7"}});
        global_trunk = add(trunks, {{"name", "Shared"}, {"domain", "8"}, {"global", "true"}});
        foreign_trunk = add(trunks, {{"name", "Foreign"}, {"domain", "8"}, {"global", ""}});
    }
    int add(table& t, std::initializer_list<std::pair<const char*, std::string>> values) {
        int r = t.create_row(false);
        for (auto& [column, value] : values) t.set(r, str(column), s(value), false, false);
        return r;
    }
    // The "id" column holds the number of the plan the entry belongs to, not the entry's own
    // number. The entry's own row number is the return value.
    int entry(int p, const char* preference, const std::string& trunk, const char* pattern) {
        return add(dial_plan_entry, {{"id", std::to_string(p)}, {"preference", preference}, {"trunk", trunk},
                                     {"pattern", pattern}, {"replacement", ""}, {"cmc", ""}});
    }
    // Posts the fields with a session of those rights in domain 7 whose
    // chosen plan is edited ("" for none).
    void post(int rights, const std::vector<std::pair<std::string, std::string>>& fields,
              const std::string& edited = "") {
        http_request& r = request(rights);
        session()->set_variable(str("domain"), str("7"));
        // Left unset when empty, so a test can post without a chosen plan. The chosen plan in the
        // session and the plan named in the form are separate values, and the tests make them
        // disagree on purpose.
        if (!edited.empty()) session()->set_variable(str("dialplan"), s(edited));
        // The map orders the fields by name, so the order in which a test lists them has no
        // effect, and a name listed twice keeps its last value.
        std::map<str, str> form;
        for (auto& [n, v] : fields) form[s(n)] = s(v);
        r.detached_output = str();
        // The page is the same for each action. Which one runs depends on the fields present:
        // savedial, dialplanedit, dialentrydel or dialplandel.
        r.handle_form(str("dom_dialplan_edit.htm"), form);
    }
    std::string cell(table& t, int row, const char* column) { return S(t.get(row, str(column))); }
    std::vector<int> entries(int p) {
        std::vector<int> v;
        for (int r : dial_plan_entry.select(str("id"), s(std::to_string(p)), 1000, 0, false)) v.push_back(r);
        return v;
    }
    int plan = 0, foreign = 0, own_trunk = 0, global_trunk = 0, foreign_trunk = 0;
    std::string P() const { return std::to_string(plan); }
};

TEST_F(dial_plan_actions, rows_update_create_delete_and_refuse) {
    int kept = entry(plan, "10", "-", "9*");
    int emptied = entry(plan, "20", "-", "8*");
    int stranger = entry(foreign, "5", "-", "7*");
    test_support::marked_log log(true);
    // In each row dpz is the entry's number (0 for a new one), dpa the preference, dpb the trunk,
    // dpc the pattern and dpd the replacement. Row 0 creates and row 1 updates. Row 2 has an empty
    // pattern, which deletes its entry. Row 3 names an entry of the foreign plan, row 4 a trunk
    // this domain may not use and row 5 has neither trunk nor pattern, so none of these three
    // writes anything.
    post(1,
         {{"savedial", "Save"}, {"dialplan", P()}, {"name", "Renamed"}, {"global", "true"},
          {"dpz0", "0"}, {"dpa0", "30"}, {"dpb0", std::to_string(global_trunk)}, {"dpc0", "0*"}, {"dpd0", "+49*"},
          {"dpe0", "on"}, {"dpf0", "on"},
          {"dpz1", std::to_string(kept)}, {"dpa1", "11"}, {"dpb1", std::to_string(own_trunk)}, {"dpc1", "9xx"},
          {"dpf1", "on"},
          {"dpz2", std::to_string(emptied)}, {"dpa2", "20"}, {"dpb2", "-"}, {"dpc2", ""},
          {"dpz3", std::to_string(stranger)}, {"dpa3", "1"}, {"dpb3", "+"}, {"dpc3", "6*"},
          {"dpz4", "0"}, {"dpa4", "40"}, {"dpb4", std::to_string(foreign_trunk)}, {"dpc4", "5*"},
          {"dpz5", "0"}, {"dpa5", "100"}, {"dpb5", ""}, {"dpc5", ""},
          // Row 7 is never read: row 6 is missing.
          {"dpz7", "0"}, {"dpa7", "1"}, {"dpb7", "-"}, {"dpc7", "1*"}},
         P());
    EXPECT_EQ(cell(dial_plan, plan, "name"), "Renamed");
    EXPECT_EQ(cell(dial_plan, plan, "global"), "false");  // a domain administrator
    EXPECT_EQ(cell(dial_plan_entry, kept, "preference"), "11");
    EXPECT_EQ(cell(dial_plan_entry, kept, "trunk"), std::to_string(own_trunk));
    EXPECT_EQ(cell(dial_plan_entry, kept, "pattern"), "9xx");
    // Row 1 posts dpf without dpe, which is stored as "p"; with dpe the value is "c".
    EXPECT_EQ(cell(dial_plan_entry, kept, "cmc"), "p");
    EXPECT_FALSE(dial_plan_entry.has_row(emptied));
    EXPECT_EQ(cell(dial_plan_entry, stranger, "pattern"), "7*");
    EXPECT_EQ(cell(dial_plan_entry, stranger, "id"), std::to_string(foreign));
    std::vector<int> now = entries(plan);
    // Only the updated and the created entry remain, which shows that rows 4, 5 and 7 added
    // nothing. The assertion also guards the indexing below.
    ASSERT_EQ(now.size(), 2u);
    int created = now[0] == kept ? now[1] : now[0];
    EXPECT_EQ(cell(dial_plan_entry, created, "cmc"), "c");  // dpe wins over dpf
    EXPECT_EQ(cell(dial_plan_entry, created, "trunk"), std::to_string(global_trunk));
    EXPECT_EQ(cell(dial_plan_entry, created, "replacement"), "+49*");
    EXPECT_EQ(log.count("Received inconsistent input for dial plan, not writing it"), 1);

    // An administrator sets global.
    post(0, {{"savedial", "1"}, {"dialplan", P()}, {"global", "true"}}, P());
    // The same posted "true" was stored as "false" for the domain administrator above, so the
    // session's rights decide and not the form.
    EXPECT_EQ(cell(dial_plan, plan, "global"), "true");
}

TEST_F(dial_plan_actions, refusals_leave_every_row_as_it_was) {
    int mine = entry(plan, "10", "-", "9*");
    int theirs = entry(foreign, "10", "-", "9*");
    test_support::marked_log log(true);
    // A complete new row that would create an entry in any accepted save. Added to each post
    // below, it makes an unchanged entry list evidence that the save was refused.
    std::vector<std::pair<std::string, std::string>> rows = {{"dpz0", "0"}, {"dpa0", "1"}, {"dpb0", "-"},
                                                             {"dpc0", "1*"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> f) {
        f.insert(f.end(), rows.begin(), rows.end());
        return f;
    };
    // The posted plan of another domain.
    post(1, with({{"savedial", "1"}, {"dialplan", std::to_string(foreign)}, {"name", "Hijack"}}),
         std::to_string(foreign));
    EXPECT_EQ(cell(dial_plan, foreign, "name"), "Theirs");
    EXPECT_EQ(log.count("Could not save dial plan because it affects another domain"), 1);
    // The own plan posted while another domain's plan is the chosen one.
    post(1, with({{"savedial", "1"}, {"dialplan", P()}}), std::to_string(foreign));
    // The posted plan alone would pass the domain check. The chosen plan must be checked as well,
    // or the new row would end up in the foreign plan.
    EXPECT_EQ(entries(foreign), std::vector<int>{theirs});
    EXPECT_EQ(log.count("Could not save dial plan because it affects another domain"), 2);
    // No plan chosen: name saved, entries untouched.
    post(1, with({{"savedial", "1"}, {"dialplan", P()}, {"name", "N"}}));
    EXPECT_EQ(cell(dial_plan, plan, "name"), "N");
    EXPECT_EQ(entries(plan), std::vector<int>{mine});
    // A user session, and a domain administrator while dp_dom_admin is "false".
    post(2, with({{"savedial", "1"}, {"dialplan", P()}, {"name", "User"}}), P());
    // Set only after the user's post, so that post is refused for its rights and not because of
    // this setting.
    set_setting_raw(s_dp_dom_admin, str("false"));
    post(1, with({{"savedial", "1"}, {"dialplan", P()}, {"name", "User"}}), P());
    // "N" comes from the one accepted post above; both later posts tried to store "User".
    EXPECT_EQ(cell(dial_plan, plan, "name"), "N");
    EXPECT_EQ(entries(plan), std::vector<int>{mine});
}

TEST_F(dial_plan_actions, text_replaces_the_entries_and_round_trips) {
    entry(plan, "10", "-", "9*");
    test_support::marked_log log(true);
    // The columns are preference, trunk name, cmc, pattern and replacement. Four of the eight
    // lines are kept. The others fail on the foreign trunk, an empty preference, an unknown trunk
    // name and an empty pattern. The final \r is a backslash and a letter, not a line end, and
    // must be stored as it is.
    post(1,
         {{"savedial", "1"},
          {"dialplan", P()},
          {"csv", "10;*;;0*;\n20;Own;c;\"1;2\";+49*\r\n30;Shared;p;3*;\n40;Foreign;;4*;\n;-;;5*;\n50;Nowhere;;6*;\n"
                  "60;-;;;\n70;+;;7*;sip:\\1@\\r"}},
         P());
    std::vector<int> now = entries(plan);
    // The entry made at the start is not among the four: the text replaces the plan's entries and
    // does not add to them.
    ASSERT_EQ(now.size(), 4u);
    const char* want[][5] = {{"10", "*", "", "0*", ""},
                             {"20", "", "c", "1;2", "+49*"},
                             {"30", "", "p", "3*", ""},
                             {"70", "+", "", "7*", "sip:\\1@\\r"}};
    // Trunks are named in the text but stored by row number, so "Own" and "Shared" are compared
    // with numbers known only at run time, while "*" and "+" are stored unchanged.
    std::string trunks_want[] = {"*", std::to_string(own_trunk), std::to_string(global_trunk), "+"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(cell(dial_plan_entry, now[i], "preference"), want[i][0]);
        EXPECT_EQ(cell(dial_plan_entry, now[i], "trunk"), trunks_want[i]);
        EXPECT_EQ(cell(dial_plan_entry, now[i], "cmc"), want[i][2]);
        EXPECT_EQ(cell(dial_plan_entry, now[i], "pattern"), want[i][3]);
        EXPECT_EQ(cell(dial_plan_entry, now[i], "replacement"), want[i][4]);
    }
    // The foreign trunk whose global is empty is refused with a line.
    EXPECT_EQ(log.count("Dial plan text: trunk Foreign is not one of this domain, line skipped"), 1);
}

TEST_F(dial_plan_actions, choose_and_delete_only_within_the_domain) {
    int mine = entry(plan, "10", "-", "9*");
    int theirs = entry(foreign, "10", "-", "9*");
    test_support::marked_log log(true);
    post(1, {{"dialplanedit", std::to_string(foreign)}});
    // The refused choice leaves the variable empty, so a later save cannot be aimed at the foreign
    // plan.
    EXPECT_EQ(S(session()->get_variable(str("dialplan"))), "");
    post(1, {{"dialplanedit", P()}});
    EXPECT_EQ(S(session()->get_variable(str("dialplan"))), P());

    post(1, {{"dialentrydel", std::to_string(theirs)}});
    EXPECT_TRUE(dial_plan_entry.has_row(theirs));
    EXPECT_EQ(log.count("Wrong domain: Trying to delete the dialplan entry"), 1);
    post(1, {{"dialentrydel", std::to_string(mine)}});
    EXPECT_FALSE(dial_plan_entry.has_row(mine));

    post(1, {{"dialplandel", std::to_string(foreign)}});
    EXPECT_TRUE(dial_plan.has_row(foreign));
    // The plan's first entry has just been deleted, so a new one is needed to show that deleting
    // the plan removes its entries too.
    int again = entry(plan, "1", "-", "1*");
    post(1, {{"dialplandel", P()}});
    EXPECT_FALSE(dial_plan.has_row(plan));
    EXPECT_FALSE(dial_plan_entry.has_row(again));
    EXPECT_TRUE(dial_plan_entry.has_row(theirs));
}

// What the browser makes of the script string: the escapes undone.
std::string unescape_script(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == 'n') {
            out += '\n', i++;
        } else if (text.compare(i, 4, "\\x3c") == 0) {
            // Skips three characters here and one more in the loop, four in all for \x3c. This
            // case has to come before the general one, which would drop only the backslash and
            // leave "x3c".
            out += '<', i += 3;
        } else {
            out += text[++i];
        }
    }
    return out;
}

TEST_F(dial_plan_actions, exported_text_posted_back_gives_the_same_entries) {
    entry(plan, "10", std::to_string(own_trunk), "0*");
    // The pattern combines the characters that each layer must protect: the semicolon and double
    // quote for the CSV, the single quote and "</script>" for the script string around it. The
    // replacement set below adds a backslash.
    int odd = entry(plan, "5", "*", "a;'b\"</script>");
    dial_plan_entry.set(odd, str("replacement"), str("x\\1"), false, false);
    dial_plan_entry.set(odd, str("cmc"), str("c"), false, false);
    entry(plan, "20", std::to_string(global_trunk), "9xx");
    // Collects the cells without their row numbers, because the import creates new rows. Sorting
    // makes the comparison independent of the order in which the export lists the entries.
    auto rows = [&] {
        std::vector<std::vector<std::string>> v;
        for (int r : entries(plan)) {
            std::vector<std::string> cells;
            for (const char* c : {"preference", "trunk", "cmc", "pattern", "replacement"})
                cells.push_back(cell(dial_plan_entry, r, c));
            v.push_back(cells);
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    // Taken before the post, which replaces these entries.
    auto before = rows();
    // The export is written for use inside a script string, so the escapes are undone first; the
    // form must receive the plain text a browser would send.
    std::string text = unescape_script(S(dial_plan_csv(7, s(P()))));
    post(1, {{"savedial", "1"}, {"dialplan", P()}, {"csv", text}}, P());
    EXPECT_EQ(rows(), before) << text;
}

}  // namespace
