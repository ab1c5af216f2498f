// The main menu and sub-menu commands and their generated entries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/table.h"
#include "page_commands_fixture.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"

namespace {

using page_test::page_fixture;

// The menu texts come from the dictionary (page "menu").
void menu_texts() {
    // Each text differs from its key in the capital letter, so an entry that showed its bare key
    // would fail the comparison. No menu test sets langsel, yet the English texts are expected.
    set_translation(str("menu"), str("home"), str("en"), str("Home"));
    set_translation(str("menu"), str("users"), str("en"), str("Users"));
    set_translation(str("menu"), str("b"), str("en"), str("B"));
    set_translation(str("menu"), str("calls"), str("en"), str("Calls"));
    set_translation(str("menu"), str("a"), str("en"), str("A"));
}

class menu_commands : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        menu_texts();
    }
};

// Builds the expected markup of one header1 or header2 entry: a cell with the edge image to its
// left, then the linked text over a slice background. kind is the image prefix, so edge "sel0" and
// slice 1 give img/main_sel0.gif and img/main_slice1.gif by default, img/sub_sel0.gif and
// img/sub_slice1.gif for "sub".
std::string tab(const char* edge, int slice, const char* link, const char* cls, const char* text,
                const char* kind = "main") {
    return std::string("<td><img src=\"img/") + kind + "_" + edge + ".gif\"></td><td background=\"img/" + kind +
           "_slice" + std::to_string(slice) + ".gif\"><a href=\"" + link + "\"><span class=\"" + cls +
           "\"><nobr>" + text + "</nobr></span></a></td>";
}

TEST_F(menu_commands, header1_marks_the_selected_tab) {
    std::string out;
    set("tab", "users");
    run("header1 tab home home.htm users users.htm", &out);
    // The edge depends on both neighbours: sel0 before an unselected first entry, sel1 before the
    // selected one. As the selected users entry is also the last, a closing sel2 cell follows it.
    EXPECT_EQ(out, tab("sel0", 1, "home.htm", "menuText1", "Home") + tab("sel1", 2, "users.htm", "menuText2", "Users") +
                       "<td><img src=\"img/main_sel2.gif\"></td>");
    set("tab", "home");
    run("header1 tab home home.htm users users.htm", &out);
    // With home selected, sel2 becomes the left edge of the users entry, and no closing cell
    // follows the unselected last entry.
    EXPECT_EQ(out, tab("sel1", 2, "home.htm", "menuText2", "Home") + tab("sel2", 1, "users.htm", "menuText1", "Users"));
}

TEST_F(menu_commands, condition_skips_an_entry_and_odd_words_end_the_menu) {
    std::string out;
    // The session has rights 0 and tab is unset. The windows condition drops users together with
    // its link, so home counts as the first entry and gets sel0. The word lone has no link after
    // it and gives no entry.
    run("header1 tab users/windows users.htm home home.htm lone", &out);
    EXPECT_EQ(out, tab("sel0", 1, "home.htm", "menuText1", "Home"));
    with_session(2);
    // Rights 2 do not meet the root condition, so a is dropped and b becomes the first entry.
    // header2 differs from header1 in the sub images and the submenuText classes.
    run("header2 tab a/root a.htm b b.htm", &out);
    EXPECT_EQ(out, tab("sel0", 1, "b.htm", "submenuText1", "B", "sub"));
}

TEST_F(menu_commands, header1_v4_tab_images) {
    std::string out;
    set("tab", "users");
    run("header1_v4 tab home home.htm users users.htm?x=1", &out);
    // The thirty blanks between the cells belong to the output, which is compared byte for byte.
    std::string gap(30, ' ');
    EXPECT_EQ(out,
              "<td class=\"tab_menu_start\"><img border=\"0\" src=\"img/home.gif\" valign=\"bottom\" /></td>" + gap +
                  "<td class=\"tab_menu_middle\"><a class=\"top_nav\" href=\"home.htm\"><nobr>Home</nobr></a></td>" + gap +
                  "<td class=\"tab_menu_end\"><img src=\"img/tab_end.gif\" /></td>"
                  "<td class=\"sel_tab_menu_start\"><img border=\"0\" src=\"img/sel_users.gif\" valign=\"bottom\" /></td>" +
                  gap +
                  "<td class=\"sel_tab_menu_middle\"><a class=\"top_nav\" href=\"users.htm?x=1\"><nobr>Users</nobr></a></td>" +
                  gap + "<td class=\"sel_tab_menu_end\"><img src=\"img/sel_tab_end.gif\" /></td>");
}

class menu_generators : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        menu_texts();
    }
    // Creates an account out of three linked rows: the extensions row with the settings, the users
    // row that names it by type and id, and the alias row with the visible name. Returns the
    // number of the users row, which the tests store in the page variable id or queue.
    int account(int domain, const char* name, const char* showacd = "", const char* show_wac = "") {
        int e = extensions.create_row(false);
        extensions.set(e, str("showacd"), str(showacd), false, false);
        extensions.set(e, str("show_wac"), str(show_wac), false, false);
        int u = users.create_row(false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), str::format("%d", e), false, false);
        users.set(u, str("domain"), str::format("%d", domain), false, false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("name"), str(name), false, false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("domain"), str::format("%d", domain), false, false);
        // The users row and the alias row refer to each other, so this half of the link has to
        // wait until the alias row has its number.
        users.set(u, str("alias"), str::format("%d", a), false, false);
        return u;
    }
};

TEST_F(menu_generators, acds_appends_sorted_queues_after_the_template_entries) {
    int d = domains.create_row(false);
    // The doubled blank and the repeated sales must not produce an empty or a second entry: two
    // queues are expected from these three words.
    int viewer = account(d, "40", "sales  support sales");
    int support = account(d, "support");
    set("domain", std::to_string(d));
    set("id", std::to_string(viewer));
    set("queue", std::to_string(support));
    set("sub", "");
    std::string out;
    run("header2 sub $acds usr_acd.htm calls calls.htm", &out);
    // calls comes first although $acds precedes it in the command. The variable queue holds the
    // number of the support account, and the entry with that account's name is the selected one;
    // sales has no account here and is still listed.
    EXPECT_EQ(out, tab("sel0", 1, "calls.htm", "submenuText1", "Calls", "sub") +
                       tab("sel0", 1, "usr_acd.htm?sq=sales", "submenuText1", "sales", "sub") +
                       tab("sel1", 2, "usr_acd.htm?sq=support", "submenuText2", "support", "sub") +
                       "<td><img src=\"img/sub_sel2.gif\"></td>");
    // In header2 the wac generator adds nothing.
    run("header2 sub $wac wac.htm", &out);
    EXPECT_EQ(out, "");
}

TEST_F(menu_generators, wac_and_pstngw_in_header2_v4) {
    int d = domains.create_row(false);
    set("id", std::to_string(account(d, "40", "", "true")));
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the command reads it.
    std::ofstream("zintrax-external-application.txt") << "vendor Acme\nurl https://acme.example/app\n";
    std::string out;
    // Both generators add their entries after the plain entry a, in the order in which they stand
    // in the command. The vendor line becomes the link text and the url line its target; the WAC
    // entry belongs to an account whose show_wac is true.
    run("header2_v4 sub $pstngw x a a.htm $wac wac.htm", &out);
    EXPECT_EQ(out,
              "<a class=\"subnav\" href=\"a.htm\"><img src=\"img/pointer.png\" height=\"8\" width=\"7\" />A</a>"
              "<a class=\"subnav\" href=\"https://acme.example/app\" target=\"_blank\"><img src=\"img/pointer.png\" "
              "height=\"8\" width=\"7\" />Acme</a>"
              "<a class=\"subnav\" href=\"wac.htm\"><img src=\"img/pointer.png\" height=\"8\" width=\"7\" />WAC</a>");
    // Without a url line nothing is added.
    std::ofstream("zintrax-external-application.txt") << "vendor Acme\n";
    // Opening the file again truncated it, so the url line of the first run is gone.
    run("header2_v4 sub $pstngw x", &out);
    EXPECT_EQ(out, "");
}

}  // namespace
