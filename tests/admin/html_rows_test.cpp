// HTML pieces of the administration lists and forms.
#include "admin/html_rows.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "admin/domain_admin.h"
#include "web/http_session.h"

namespace {

class html_rows : public config_test {};

int add_row(table& t, std::initializer_list<std::pair<const char*, const char*>> values) {
    int r = t.create_row(false);
    for (auto& [column, value] : values) t.set(r, str(column), str(value), false, false);
    return r;
}

TEST(html_rows_text, join_option_and_input) {
    std::map<str, str> rows{{str("b"), str("<td>2</td>")}, {str("a"), str("<td>1</td>")}, {str("B"), str("<td>0</td>")}};
    EXPECT_EQ(join_html_rows(rows, true).to_string(), "<tr><td>0</td></tr>\r\n<tr><td>1</td></tr>\r\n<tr><td>2</td></tr>\r\n");
    EXPECT_EQ(join_html_rows(rows, false).to_string(), "<td>0</td>\r\n<td>1</td>\r\n<td>2</td>\r\n");
    EXPECT_EQ(join_html_rows({}, true).to_string(), "");
    const struct {
        const char *value, *label, *current, *text;
    } options[] = {
        {"7", "A&B", "7", "<option value=\"7\" selected=\"selected\">A&#38;B</option>\r\n"},
        {"a&b", "x", "7", "<option value=\"a&b\">x</option>\r\n"},
        {"7", "<script>", "70", "<option value=\"7\">&#60;script&#62;</option>\r\n"},
    };
    for (auto& o : options) EXPECT_EQ(html_option(str(o.value), str(o.label), str(o.current)).to_string(), o.text);
    EXPECT_EQ(html_input(str("moh_name"), str("a\"><script>"), str("cText250")).to_string(),
              "<input name=\"moh_name\" value=\"a&#34;&#62;&#60;script&#62;\" class=\"cText250\">");
}

TEST_F(html_rows, profile_select_dial_plans_and_music_on_hold) {
    int d = add_domain("a.example");
    int named = add_row(button_lists, {{"domain", "1"}, {"name", "Desk & Co"}});
    int unnamed = add_row(button_lists, {{"domain", "1"}, {"name", ""}});
    add_row(button_lists, {{"domain", "2"}, {"name", "Other"}});
    ASSERT_EQ(d, 1);
    str open("<select id=\"bp\" name=\"bp\" class=\"cCombo\">\r\n");
    EXPECT_EQ(button_profile_select(dec(d), dec(named), str("bp"), str(""), str("(unnamed)")).to_string(),
              (open + str::format("<option value=\"%d\" selected=\"selected\">Desk &#38; Co</option>\r\n</select>", named))
                  .to_string());
    EXPECT_EQ(button_profile_select(dec(d), dec(unnamed), str("bp"), str("none"), str("(unnamed)")).to_string(),
              (open + str::format("<option value=\"\">none</option>\r\n<option value=\"%d\">Desk &#38; Co</option>\r\n"
                                  "<option value=\"%d\" selected=\"selected\">(unnamed)</option>\r\n</select>",
                                  named, unnamed))
                  .to_string());
    EXPECT_EQ(button_profile_select(dec(9), str(""), str("bp"), str(""), str("x")).to_string(),
              (open + str("</select>")).to_string());

    int p2 = add_row(dial_plan, {{"domain", "1"}, {"name", "zeta"}});
    int p1 = add_row(dial_plan, {{"domain", "1"}, {"name", "<b>"}});
    add_row(dial_plan, {{"domain", "2"}, {"name", "foreign"}});
    str plans = dial_plan_list_rows(dec(d), str("dom_dialplans.htm"), str("dom_dialplan.htm"));
    EXPECT_EQ(plans.to_string(),
              str::format("<tr><td>&#60;b&#62;</td><td align=center><a href=\"dom_dialplan.htm?dialplan=%d\"><img "
                          "src=\"img/edit.gif\"></a></td><td align=center><a href=\"dom_dialplans.htm?dialplandel=%d\" "
                          "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a></td></tr>\r\n",
                          p1, p1)
                      .to_string() +
                  str::format("<tr><td>zeta</td><td align=center><a href=\"dom_dialplan.htm?dialplan=%d\"><img "
                              "src=\"img/edit.gif\"></a></td><td align=center><a href=\"dom_dialplans.htm?dialplandel=%d\" "
                              "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a></td></tr>\r\n",
                              p2, p2)
                      .to_string());

    add_row(mohs, {{"name", "jazz"}});
    int second = add_row(mohs, {{"name", "jazz"}});
    int upper = add_row(mohs, {{"name", "Zen"}});
    EXPECT_EQ(moh_list_rows(str("moh.htm")).to_string(),
              str::format("<tr><td class=\"cText\"><a href=\"moh.htm?editmoh=%d\">Zen</a></td></tr>\r\n"
                          "<tr><td class=\"cText\"><a href=\"moh.htm?editmoh=%d\">jazz</a></td></tr>\r\n",
                          upper, second)
                  .to_string());
}

TEST_F(html_rows, mac_rows_only_for_extensions_with_a_mac) {
    int d = add_domain("a.example");
    int a = add_account(d, "40");
    add_account(d, "41");
    int hunt = add_account(d, "600", "hunts");
    set_extension(a, "mac", "00<11");
    (void)hunt;
    int other = add_account(add_domain("b.example"), "40");
    set_extension(other, "mac", "99");
    EXPECT_EQ(mac_table_rows(d).to_string(), "<tr><td>40</td><td>00&#60;11</td></tr>");
    EXPECT_EQ(mac_table_rows(77).to_string(), "");
}

TEST_F(html_rows, account_index_links_page_by_list_size) {
    int d = add_domain("a.example");
    std::vector<int32_t> aliases;
    for (int i = 0; i < 60; i++) {
        int u = users.create_row(false);
        aliases.push_back(add_alias(u, d, str::format("%d", 100 + i).c_str(), i == 59 ? "<i>" : nullptr));
    }
    http_session session(1);
    session.set_variable(str("domain"), dec(d));
    const struct {
        int entries;
        const char* size;
        const char* text;
    } cases[] = {
        {60, "", "<a href=p.htm?skip=0>100...124</a> <a href=p.htm?skip=25>125...149</a> <a href=p.htm?skip=50>150...&#60;i&#62;</a>"},
        {51, "25", "<a href=p.htm?skip=0>100...124</a> <a href=p.htm?skip=25>125...149</a> <a href=p.htm?skip=50>150</a>"},
        {51, "10", "<a href=p.htm?skip=0>100...124</a> <a href=p.htm?skip=25>125...149</a> <a href=p.htm?skip=50>150</a>"},
        {51, "6000", "<a href=p.htm?skip=0>100...124</a> <a href=p.htm?skip=25>125...149</a> <a href=p.htm?skip=50>150</a>"},
        {51, "x", "<a href=p.htm?skip=0>100...124</a> <a href=p.htm?skip=25>125...149</a> <a href=p.htm?skip=50>150</a>"},
        {51, "50", "<a href=p.htm?skip=0>100...149</a> <a href=p.htm?skip=50>150</a>"},
        {0, "25", ""},
    };
    for (auto& c : cases) {
        domain_account_index[(uint32_t)d] = std::vector<int32_t>(aliases.begin(), aliases.begin() + c.entries);
        domains.set(d, str("acct_list_size"), str(c.size), false, false);
        EXPECT_EQ(account_index_links(session, str("p.htm")).to_string(), c.text) << c.entries << " " << c.size;
    }
    domain_account_index.erase((uint32_t)d);
    EXPECT_EQ(account_index_links(session, str("p.htm")).to_string(), "");
}

TEST_F(html_rows, form_loaders) {
    http_session admin(0);
    int m = add_row(mohs, {{"name", "jazz"}, {"type", "file"}, {"file", "j.wav"}, {"domain", "1"}});
    load_moh_form(admin, m);
    EXPECT_EQ(admin.get_variable(str("moh_id")).to_int(), m);
    EXPECT_EQ(admin.get_variable(str("moh_file")).to_string(), "j.wav");
    load_moh_form(admin, 0);
    EXPECT_EQ(admin.get_variable(str("moh_id")).to_string(), "");
    EXPECT_EQ(admin.get_variable(str("moh_name")).to_string(), "");

    int shared = add_row(adrbook, {{"domain", "1"}, {"first", "Ann"}, {"name", "Lee"}, {"number", "4930"},
                                   {"display_number", ""}, {"speed", "12"}});
    int personal = add_row(adrbook, {{"domain", "1"}, {"user", "5"}, {"name", "Mine"}, {"display_number", "+49 30"}});
    int foreign = add_row(adrbook, {{"domain", "2"}, {"name", "Theirs"}});
    load_adrbook_form(admin, dec(shared));
    EXPECT_EQ(admin.get_variable(str("number")).to_string(), "4930");
    EXPECT_EQ(admin.get_variable(str("last")).to_string(), "Lee");
    EXPECT_EQ(admin.get_variable(str("speed")).to_string(), "12");
    load_adrbook_form(admin, dec(foreign));
    EXPECT_EQ(admin.get_variable(str("last")).to_string(), "Theirs");

    http_session domain_admin(1);
    domain_admin.set_variable(str("domain"), str("1"));
    load_adrbook_form(domain_admin, dec(foreign));
    EXPECT_EQ(domain_admin.get_variable(str("last")).to_string(), "");
    load_adrbook_form(domain_admin, dec(personal));
    EXPECT_EQ(domain_admin.get_variable(str("number")).to_string(), "+49 30");

    http_session user(2);
    user.set_variable(str("domain"), str("1"));
    user.set_variable(str("id"), str("6"));
    load_adrbook_form(user, dec(personal));
    EXPECT_EQ(user.get_variable(str("last")).to_string(), "");
    load_adrbook_form(user, dec(shared));
    EXPECT_EQ(user.get_variable(str("last")).to_string(), "Lee");
    user.set_variable(str("id"), str("5"));
    load_adrbook_form(user, dec(personal));
    EXPECT_EQ(user.get_variable(str("last")).to_string(), "Mine");
    load_adrbook_form(user, str("999"));
    EXPECT_EQ(user.get_variable(str("adrbook")).to_string(), "999");
    EXPECT_EQ(user.get_variable(str("last")).to_string(), "");
}

}  // namespace
