// The accounts table of a domain's accounts page.
#include "admin/account_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../config/config_fixture.h"
#include "admin/domain_admin.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/time.h"
#include "web/http_session.h"

namespace {

// Renders the accounts table of one domain and compares its HTML: cells and escaping, views and
// paging, registration and message status, optional columns and checkboxes. SetUp makes the
// domain, switches the optional columns off and puts the domain id into the session; a test then
// adds accounts or changes settings and calls list(), which rebuilds the domain's account index
// and renders anew. Rendering is not read-only, since it removes messages whose recording is gone
// and clears a CO line whose leg is gone.
class account_list : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("a.example");
        for (const char* column : {"display_mac", "display_cell", "display_email"})
            domains.set(d, str(column), str("false"), false, false);
        session.set_variable(str("domain"), dec(d));
    }
    // The index lives outside the fixture, so entries left in it would reach the next test.
    void TearDown() override { domain_account_index.clear(); }
    std::string list(const char* view = "") {
        // Accounts added since the last refresh are not in the index, so it has to be rebuilt
        // before the rows are made.
        refresh_domain_account_index(d);
        return html_account_list(session, str("dom_accounts.htm"), links, labels, str(view)).to_string();
    }
    int d = 0;
    http_session session{1};
    // Account type to page name. A type without an entry gets no row, only an "Unknown account
    // type" line in the log.
    std::map<str, str> links{{str("extensions"), str("dom_ext.htm")}, {str("hunts"), str("dom_hunt.htm")},
                             {str("colines"), str("-")}};
    std::map<str, str> labels{{str("extensions"), str("Extension")}, {str("hunts"), str("Hunt group")}};
};

TEST_F(account_list, extension_row_cells_and_escapes) {
    int a = add_account(d, "40");
    set_extension(a, "password", "p");
    set_extension(a, "web_pass", "w");
    set_extension(a, "first_name", "Ann");
    set_extension(a, "display_name", "<b>Lee</b>");
    set_extension(a, "cfa", "<script>x</script>");
    set_extension(a, "admin", "true");
    user_alias.set(users.get(a, str("alias")).to_int(), str("display"), str("40 \"q\""), false, false);
    int alias = users.get(a, str("alias")).to_int();
    // The checkbox carries the alias id but the link the account id, so the two must not be mixed
    // up. Angle brackets from the display name and the redirect come out as numeric entities,
    // while double quotes in the alias text stay as they are.
    EXPECT_EQ(list(), str::format("<tr><td><input type=\"checkbox\" name=extensions_%d /></td><td>40 \"q\"*</td>"
                                  "<td><a href=dom_ext.htm?id=%d>Extension (Ann &#60;b&#62;Lee&#60;/b&#62;)</a></td>"
                                  "<td> R:&#60;script&#62;x&#60;/script&#62;</td></tr>\r\n",
                                  alias, a)
                          .to_string());
    // Without a web password the warning comes first; two registrations,
    // only the second with a web address, and one "javascript:" address
    // that gives no link.
    set_extension(a, "web_pass", "");
    set_extension(a, "cfa", "");
    for (const char* www : {"", "https://10.0.0.9/", "javascript:alert(1)"}) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(a), false, false);
        registrations.set(r, str("www"), str(www), false, false);
    }
    std::string row = list();
    // The numbers in brackets are positions among the three registrations. The first has no
    // address and is left out, the second becomes the link "2", and the third shows as a plain "3"
    // because its address is not accepted for a link.
    EXPECT_NE(row.find("<td><img src=\"img/urgent.gif\"> 3 Regs (<a href=\"https://10.0.0.9/\" target=\"_blank\">2</a> 3)</td>"),
              std::string::npos)
        << row;
    EXPECT_EQ(row.find("javascript"), std::string::npos);
}

TEST_F(account_list, secondary_aliases_disabled_accounts_and_unknown_types) {
    captured_log log;
    int a = add_account(d, "40");
    int second = add_alias(a, d, "4040");
    int h = add_account(d, "600", "hunts");
    add_account(d, "700", "acds");   // not in the link map
    users.set(h, str("disabled"), str("true"), false, false);
    std::string text = list();
    // A secondary alias has a row of its own, with the account's primary name behind it in escaped
    // angle brackets.
    EXPECT_NE(text.find(str::format("<td>4040 &#60;40&#62;</td>", second).to_string()), std::string::npos) << text;
    EXPECT_NE(text.find(str::format("<td><strike><a href=dom_hunt.htm?id=%d>Hunt group</a></strike></td>", h).to_string()),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("700"), std::string::npos);
    EXPECT_GE(log.count("Unknown account type acds"), 1);
    // Without hyper_link the type label stays but loses its anchor, and hide_user_alias drops the
    // rows of secondary names.
    domains.set(d, str("hyper_link"), str("false"), false, false);
    domains.set(d, str("hide_user_alias"), str("true"), false, false);
    text = list();
    EXPECT_NE(text.find("<td><strike>Hunt group</strike></td>"), std::string::npos) << text;
    EXPECT_EQ(text.find("4040"), std::string::npos);
    // Rows sort by alias name byte by byte.
    EXPECT_LT(text.find(">40<"), text.find(">600<"));
}

TEST_F(account_list, views_and_paging) {
    std::vector<int> extensions;
    // Names 100 to 129 and 600 to 611 give 42 rows, with the extensions sorted before the hunt
    // groups.
    for (int i = 0; i < 30; i++) extensions.push_back(add_account(d, std::to_string(100 + i).c_str()));
    for (int i = 0; i < 12; i++) add_account(d, std::to_string(600 + i).c_str(), "hunts");
    int r = registrations.create_row(false);
    registrations.set(r, str("tuser"), dec(extensions[3]), false, false);
    auto rows = [](const std::string& text) {
        int n = 0;
        for (size_t p = text.find("<tr>"); p != std::string::npos; p = text.find("<tr>", p + 1)) n++;
        return n;
    };
    // Skipping 40 of the 42 rows leaves 610 and 611. Extension 103 is the registered one, so the
    // unregistered view has 29 rows, and skipping 25 of them starts at 126 instead of 125. Page
    // sizes "24", "5001" and "x" fall back to 25 while "30" is used; a negative skip starts at the
    // first row and one past the end gives no rows.
    const struct {
        const char *view, *skip, *size;
        int rows;
        const char* first;
    } cases[] = {
        {"", "", "", 25, ">100<"},           {"all", "40", "", 2, ">610<"},  {"hunts", "10", "", 2, ">610<"},
        {"a_extensions", "25", "", 5, ">125<"}, {"r_extensions", "", "", 1, ">103<"}, {"u_extensions", "", "", 25, ">100<"},
        {"u_extensions", "25", "", 4, ">126<"}, {"", "", "24", 25, ">100<"}, {"", "", "5001", 25, ">100<"},
        {"", "", "x", 25, ">100<"},          {"", "", "30", 30, ">100<"},   {"", "-15", "", 25, ">100<"},
        {"", "10000000", "", 0, nullptr},    {"acds", "", "", 0, nullptr},
    };
    for (auto& c : cases) {
        session.set_variable(str("skip"), str(c.skip));
        domains.set(d, str("acct_list_size"), str(c.size), false, false);
        std::string text = list(c.view);
        EXPECT_EQ(rows(text), c.rows) << c.view << " " << c.skip << " " << c.size;
        if (c.first) EXPECT_NE(text.find(c.first), std::string::npos) << c.view << " " << c.skip;
    }
}

// The status counts the mailbox as its owner hears it: a row whose
// recording has been gone for over a minute is no message (and goes, with
// its log line), one just written is still being recorded, recordings of
// calls are no messages at all.
TEST_F(account_list, message_counts_leave_out_messages_whose_file_is_gone) {
    int a = add_account(d, "40");
    set_extension(a, "password", "p");
    set_extension(a, "web_pass", "w");
    std::filesystem::create_directories("recordings");
    // Taken once, so that the ages of all rows count from the same moment.
    uint64_t now = timestamp::now().ms();
    struct {
        const char* type;
        const char* fresh;
        bool file;
        uint64_t age_s;
        bool kept;
    } rows[] = {
        {"vmail", "true", true, 600, true},   {"vmail", "true", true, 0, true},
        {"vmail", "false", true, 600, true},  {"vmail", "true", false, 120, false},
        {"vmail", "false", false, 3600, false}, {"vmail", "true", false, 10, true},
        {"rec", "true", true, 600, true},
    };
    std::vector<int> ids;
    for (const auto& r : rows) {
        int m = messages.create_row(false);
        // The row id in the file name ties each recording to its message and lets the log check
        // below name the removed one.
        str file = str::format("recordings/msg%d.wav", m);
        messages.set(m, str("user"), dec(a), false, false);
        messages.set(m, str("type"), str(r.type), false, false);
        messages.set(m, str("new"), str(r.fresh), false, false);
        messages.set(m, str("filename"), file, false, false);
        messages.set(m, str("start"), timestamp(now - r.age_s * 1000).to_text(), false, false);
        if (r.file) std::ofstream(file.to_string()) << "RIFF";
        ids.push_back(m);
    }
    captured_log log(LOG_APP);
    std::string row = list();
    // Three new (one still being recorded), one heard.
    EXPECT_NE(row.find("<td>3/1 Msg</td>"), std::string::npos) << row;
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages.has_row(ids[i]), rows[i].kept);
    }
    EXPECT_EQ(log.count(str::format("Message file recordings/msg%d.wav was removed (age=120), removing associated "
                                    "message",
                                    ids[3])
                            .to_string()),
              1);
    // Listed again: the counts stay, nothing more is removed.
    EXPECT_NE(list().find("<td>3/1 Msg</td>"), std::string::npos);
    // Seven rows were made and two removed.
    EXPECT_EQ(messages.row_count(), 5);
}

TEST_F(account_list, co_line_whose_leg_is_gone) {
    captured_log log;
    int line = add_account(d, "800", "colines");
    // No leg 4242 exists, so listing the account clears the line, logs that once and leaves the
    // status cell empty.
    colines.set(record_of(line), str("leg"), str("4242"), false, false);
    // Gives the type a page to link to. The label map has no entry for it, hence the empty link
    // text expected below.
    links[str("colines")] = str("dom_coline.htm");
    std::string text = list();
    EXPECT_NE(text.find(str::format("<a href=dom_coline.htm?id=%d></a></td><td></td>", line).to_string()), std::string::npos)
        << text;
    EXPECT_EQ(log.count("Clearing CO line 800"), 1);
}

TEST_F(account_list, optional_columns_and_headers) {
    int a = add_account(d, "40");
    set_extension(a, "mac", "00:11<");
    set_extension(a, "email_address", "a@b.example");
    // An empty cell shows the column just as "true" does; only the "false" from SetUp hides it.
    domains.set(d, str("display_mac"), str(""), false, false);
    domains.set(d, str("display_email"), str("true"), false, false);
    std::string text = list();
    EXPECT_NE(text.find("<td>00:11&#60;</td><td>a@b.example</td></tr>"), std::string::npos) << text;
    // One header cell for each of the two optional columns now shown. Domain 0 gives no headers,
    // and a session naming the missing domain 99 gives no rows.
    EXPECT_EQ(html_account_list_headers(session, str("dom_accounts.htm"), d).to_string(), "<td></td><td></td>");
    EXPECT_EQ(html_account_list_headers(session, str("dom_accounts.htm"), 0).to_string(), "");
    session.set_variable(str("domain"), str("99"));
    EXPECT_EQ(html_account_list(session, str("p"), links, labels, str()).to_string(), "");
}

TEST_F(account_list, checkboxes_by_rights_and_setting) {
    add_account(d, "40");
    // The setting decides for the fixture's session, which has rights value 1; a session with
    // rights value 0 gets its checkboxes even while it is off.
    set_setting_raw(s_ac_dom_admin, str("false"));
    EXPECT_EQ(list().find("checkbox"), std::string::npos);
    http_session admin(0);
    admin.set_variable(str("domain"), dec(d));
    EXPECT_NE(html_account_list(admin, str("p"), links, labels, str()).to_string().find("checkbox"), std::string::npos);
    // The setting is not part of the fixture, and the other tests expect checkboxes, so it is put
    // back.
    set_setting_raw(s_ac_dom_admin, str("true"));
}

}  // namespace
