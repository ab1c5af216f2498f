// The list commands of the domain, account and status pages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "admin/domain_admin.h"
#include "config/settings.h"
#include "web/web_server_state.h"
#include "config/table.h"
#include "webpages/translation.h"
#include "page_commands_fixture.h"
#include "webpages/translation.h"

namespace {

using page_test::page_fixture;

// Runs the list commands against tables filled by hand and compares the text they write, then
// expands two stored pages built on such commands. Rows come from add, set supplies variables such
// as the domain or account to show, and out runs one command and hands back its text. Rows,
// variables and the log carry over within a test, so later checks build on earlier steps. The
// account lists come from domain_account_index, which the tests fill themselves and erase again.
class list_commands : public page_fixture {
protected:
    // Returns the new row's id, which callers store as the reference in other tables or put in a
    // variable to select the row.
    int add(table& tb, std::initializer_list<std::pair<const char*, const char*>> values) {
        int r = tb.create_row(false);
        for (auto& [column, value] : values) tb.set(r, str(column), str(value), false, false);
        return r;
    }
    // A nonzero result is recorded as a failure but does not stop the test; the text collected so
    // far is still returned.
    std::string out(const std::string& command) {
        std::string text;
        EXPECT_EQ(run(command, &text), 0) << command;
        return text;
    }
};

TEST_F(list_commands, counts_by_domain_and_type) {
    int d = add(domains, {{"name", "a.example"}});
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer stays valid while add runs. Storing such a pair for a later call would leave it
    // dangling.
    add(users, {{"domain", std::to_string(d).c_str()}, {"type", "extensions"}});
    add(users, {{"domain", std::to_string(d).c_str()}, {"type", "extensions"}});
    add(users, {{"domain", std::to_string(d).c_str()}, {"type", "hunts"}});
    // Belongs to another domain, so the total below has to be 3 out of four accounts.
    add(users, {{"domain", "99"}, {"type", "extensions"}});
    set("domain", std::to_string(d));
    // The total is the two extensions plus the one hunt. With no type word the count is 0, and
    // with no registration rows so is dom_reg_count.
    const struct {
        const char *command, *text;
    } rows[] = {
        {"dom_user_count total", "3"}, {"dom_user_count extensions", "2"}, {"dom_user_count hunts", "1"},
        {"dom_user_count", "0"},       {"dom_reg_count", "0"},
    };
    for (auto& r : rows) EXPECT_EQ(out(r.command), r.text) << r.command;
    set("domain", "x");
    // A domain variable that is not a number counts nothing and still gives "0" as text.
    EXPECT_EQ(out("dom_user_count total"), "0");
    // No account shown: nothing at all.
    set("id", "");
    EXPECT_EQ(out("num_regs"), "");
    add(domain_alias, {{"domain", std::to_string(d).c_str()}, {"name", "a.example"}});
    // The two words name the pages for the select and edit links. The delete link leads to
    // test.htm instead, which is neither of them.
    std::string list = out("domain_list dom_index.htm dom_edit.htm");
    EXPECT_NE(list.find("<a href=\"dom_index.htm?gotodomain=" + std::to_string(d) + "\">a.example</a>"), std::string::npos);
    EXPECT_NE(list.find("<a href=\"dom_edit.htm?domainedit="), std::string::npos);
    EXPECT_NE(list.find("<a href=\"test.htm?domaindel="), std::string::npos);
    // An unknown command can also write empty text, so the checks for "" prove little without this
    // look at the log.
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(list_commands, loaders_and_lists) {
    int plan = add(dial_plan, {{"domain", "1"}, {"name", "Main"}, {"global", "true"}});
    set("plan", std::to_string(plan));
    out("load_dialplan plan");
    EXPECT_EQ(page_test::t(session().get_variable(str("name"))), "Main");
    EXPECT_EQ(page_test::t(session().get_variable(str("global"))), "true");
    set("plan", "424242");
    // No such row exists. The load must blank the variables, or "Main" from the previous load
    // would still be shown.
    out("load_dialplan plan");
    EXPECT_EQ(page_test::t(session().get_variable(str("name"))), "");

    int entry = add(adrbook, {{"domain", "1"}, {"name", "Lee"}, {"number", "4930"}});
    set("entry", std::to_string(entry));
    out("load_adrbook entry");
    // The table's name column arrives in the variable called last.
    EXPECT_EQ(page_test::t(session().get_variable(str("last"))), "Lee");
    EXPECT_EQ(page_test::t(session().get_variable(str("number"))), "4930");

    set("domain", "1");
    EXPECT_NE(out("dial_plan_list dom_plan.htm").find("dom_plan.htm?dialplan="), std::string::npos);
    add(mohs, {{"name", "a<b"}});
    EXPECT_NE(out("moh_list").find(">a&#60;b</a>"), std::string::npos);
    EXPECT_EQ(out("mac_list"), "");
    // The second word becomes both id and name of the select, which is written even when it has no
    // options.
    EXPECT_EQ(out("list_profiles profile bp"), "<select id=\"bp\" name=\"bp\" class=\"cCombo\">\r\n</select>");

    std::vector<int32_t> aliases;
    for (int i = 0; i < 30; i++) aliases.push_back(add(user_alias, {{"display", i == 0 ? "a" : "z"}}));
    // These alias rows name no domain, so this index entry is what ties them to domain 1.
    domain_account_index[1] = aliases;
    // Thirty accounts make two pages of 25. The first runs from "a" to "z"; the second holds the
    // last five, all "z". Each link shows the first and last display name of its page.
    EXPECT_EQ(out("user_index"), "<a href=test.htm?skip=0>a...z</a> <a href=test.htm?skip=25>z...z</a>");
    // Without a skip value the first page is shown, so there is a next link but no previous one.
    // The label is taken from translate, so the check does not fix its wording.
    EXPECT_EQ(out("accounts_nav"), "<a href=test.htm?skip=25>" + page_test::t(translate(str("button"), str("next"), str())) +
                                        "<img class=\"arrow_n\" src=\"img/next.gif\"></a>");
    domain_account_index.erase(1);
    int trunk = add(trunks, {{"domain", "1"}, {"name", "Main"}});
    // The pattern comes URL-encoded: "+" a blank, %3C and %3E the brackets.
    EXPECT_EQ(out("trunk_link_list %3Ctd%3E$2+($1)%3C/td%3E"), "<tr><td>Main (" + std::to_string(trunk) + ")</td></tr>\r\n");
    EXPECT_EQ(out("dial_plan_link_list $2"), "<tr>Main</tr>\r\n");
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(list_commands, registrations_of_the_shown_account_in_its_domain_only) {
    int d = add(domains, {{"name", "a.example"}});
    int other = add(domains, {{"name", "b.example"}});
    int mine = add(users, {{"domain", std::to_string(d).c_str()}, {"type", "extensions"}});
    int foreign = add(users, {{"domain", std::to_string(other).c_str()}, {"type", "extensions"}});
    // Both accounts get the same contact and agent, so only the account and its domain can make
    // the results differ.
    for (int account : {mine, foreign})
        add(registrations, {{"fuser", std::to_string(account).c_str()}, {"contact", "sip:40@192.0.2.1"},
                            {"user_agent", "<b>phone</b>"}});
    set("domain", std::to_string(d));
    set("id", "0");
    EXPECT_EQ(out("registrations c u e t a s"), "");
    set("id", std::to_string(mine));
    std::string table = out("registrations c u e t a s");
    // rfind with position 0 tests only the start of the text, so this is a prefix check.
    EXPECT_EQ(table.rfind("<table id=\"reg_table\"><TBODY>\r\n", 0), 0u) << table;
    EXPECT_NE(table.find("&#60;b&#62;phone"), std::string::npos);
    // No sixth word: the check-sync cells stay empty.
    EXPECT_EQ(out("registrations c u e t a").find("checksync"), std::string::npos);
    // An administrator sees any account; a domain administrator not another domain's.
    set("id", std::to_string(foreign));
    EXPECT_NE(out("registrations c u e t a s"), "");
    with_session(1);
    set("domain", std::to_string(d));
    set("id", std::to_string(foreign));
    EXPECT_EQ(out("registrations c u e t a s"), "");
    set("id", std::to_string(mine));
    // Shows that the empty result above came from the foreign domain and not from the session's
    // rights.
    EXPECT_NE(out("registrations c u e t a s"), "");
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(list_commands, call_objects_for_administrators_only) {
    // The output is left open here; what counts is that this session's command is recognized.
    run("call_objects");
    EXPECT_EQ(log.count("Unknown SSI command call_objects"), 0);
    with_session(1);
    std::string text;
    run("call_objects", &text);
    EXPECT_EQ(text, "");
    // With rights 1 the command is treated just like one that does not exist: no text and one log
    // entry.
    EXPECT_EQ(log.count("Unknown SSI command call_objects"), 1);
}

// Reads a page from the source tree in binary mode, so its line ends stay as stored. A missing
// file gives an empty text, which the check reports by name.
std::string stored_page(const char* name) {
    std::ifstream in(std::string(TOLVARD_SOURCE_DIR) + "/webfiles/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

TEST_F(list_commands, stored_domain_and_account_pages) {
    register_stored_files();
    load_dictionary();
    int d = add(domains, {{"name", "a.example"}, {"acct_list_size", "25"}});
    add(domain_alias, {{"domain", std::to_string(d).c_str()}, {"name", "a.example"}});
    add(domain_alias, {{"domain", std::to_string(d).c_str()}, {"name", "<b>alias"}});
    std::string page = expand(stored_page("reg_domains.htm"), "reg_domains.htm");
    EXPECT_EQ(request.status, 200);
    EXPECT_NE(page.find("<a href=\"dom_accounts.htm?gotodomain=" + std::to_string(d) + "\">a.example</a>"), std::string::npos);
    EXPECT_NE(page.find("&#60;b&#62;alias"), std::string::npos);
    // The escaped form above could appear beside a raw one elsewhere on the page, so the raw text
    // is ruled out separately.
    EXPECT_EQ(page.find("<b>alias"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"cStatusText\">Total</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("reg_domains.htm?domaindel="), std::string::npos);
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
    EXPECT_EQ(log.count("not found"), 0);

    with_session(1);
    set("domain", std::to_string(d));
    std::vector<int32_t> aliases;
    for (int i = 0; i < 30; i++) {
        int u = add(users, {{"domain", std::to_string(d).c_str()}, {"type", "extensions"}});
        int a = add(user_alias, {{"user", std::to_string(u).c_str()}, {"display", std::to_string(100 + i).c_str()},
                                 {"name", std::to_string(100 + i).c_str()}, {"domain", std::to_string(d).c_str()}});
        // User and alias refer to each other. The alias id exists only after its row is made, so
        // this half of the link is set last.
        users.set(u, str("alias"), str(std::to_string(a).c_str()), false, false);
        aliases.push_back(a);
    }
    domain_account_index[(uint32_t)d] = aliases;
    page = expand(stored_page("dom_accounts.htm"), "dom_accounts.htm");
    EXPECT_NE(page.find("<span id=\"total\">30</span>"), std::string::npos);
    // Display names run from 100 to 129, so skipping 25 starts at 125.
    EXPECT_NE(page.find("<a href=dom_accounts.htm?skip=25>125...129</a>"), std::string::npos);
    EXPECT_NE(page.find("<a href=dom_accounts.htm?skip=25>Next<img"), std::string::npos);
    // The accounts table: 25 rows of the first page, each linked as an extension.
    int linked = 0;
    // Counts one "?id=" link for each account row; acct_list_size was set to 25 above, so five of
    // the 30 accounts are left for the next page.
    for (size_t p = page.find("?id="); p != std::string::npos; p = page.find("?id=", p + 1)) linked++;
    EXPECT_EQ(linked, 25);
    EXPECT_NE(page.find(">Extension</a>"), std::string::npos);
    EXPECT_NE(page.find("<th>Status</th><td>MAC</td><td>Cell phone</td><td>E-mail</td></tr>"), std::string::npos);
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
    EXPECT_EQ(log.count("not found"), 0);
    domain_account_index.erase((uint32_t)d);
}

}  // namespace
