// The dial-plan editor rows: trunk choices, entry numbering and order, the
// extra option of a value none of the choices, escaping.
#include "admin/dial_plan_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "../config/config_fixture.h"

namespace {

// The fixture fills the trunks, dial_plan and dial_plan_entry tables through one generic helper
// and checks the editor's HTML, first as whole row sets and then one row exactly.
class dial_plan_rows : public config_test {
protected:
    // The list holds bare pointers. Callers pass dec(...).c_str(), whose temporaries last until
    // the end of the calling expression, so the values must be used before this returns.
    int row(table& t, std::initializer_list<std::pair<const char*, const char*>> values) {
        int r = t.create_row(false);
        for (auto& [column, value] : values) t.set(r, str(column), str(value), false, false);
        return r;
    }
    // The id column holds the number of the plan the entry belongs to; the entry's own id is the
    // row number returned.
    int entry(int plan, const char* preference, const char* trunk, const char* pattern, const char* cmc = "") {
        return row(dial_plan_entry, {{"id", dec(plan).c_str()}, {"preference", preference}, {"trunk", trunk},
                                     {"pattern", pattern}, {"replacement", ""}, {"cmc", cmc}});
    }
    std::string rows(int domain, int plan, const char* page = "dom_dialplan_edit.htm") {
        return html_dial_plan_rows(domain, dec(plan), str("Refuse"), str("Extension"), str("Loop"), str("Other"),
                                   str(page))
            .to_string();
    }
    // A missing text is reported but does not stop the test, so the returned position may be npos
    // and later order checks can fail along with it.
    static size_t at(const std::string& text, const std::string& what) {
        size_t p = text.find(what);
        EXPECT_NE(p, std::string::npos) << what;
        return p;
    }
};

TEST_F(dial_plan_rows, choices_are_own_then_global_trunks_once_by_id_never_disabled_or_inbound) {
    int d = add_domain("a.example");
    int own = row(trunks, {{"domain", dec(d).c_str()}, {"name", "Own"}});
    // Qualifies twice, as the domain's own trunk and as a global one, yet must be offered once.
    int both = row(trunks, {{"domain", dec(d).c_str()}, {"name", "Both"}, {"global", "true"}});
    // Belongs to domain 99 and gets in only through its global flag; the next trunk shows that
    // without the flag it stays out.
    int foreign_global = row(trunks, {{"domain", "99"}, {"name", "Shared"}, {"global", "true"}});
    row(trunks, {{"domain", "99"}, {"name", "Foreign"}, {"global", "false"}});
    row(trunks, {{"domain", dec(d).c_str()}, {"name", "Off"}, {"dis", "true"}});
    row(trunks, {{"domain", dec(d).c_str()}, {"name", "In"}, {"dir", "i"}});
    // Being global does not outweigh being disabled.
    row(trunks, {{"domain", "99"}, {"name", "OffGlobal"}, {"global", "true"}, {"dis", "true"}});
    std::map<int, str> c = dial_plan_trunk_choices(d);
    // The size has to be checked before the lookups: operator[] on a map inserts an empty value
    // for a missing key and would change the size.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[own], "Own");
    EXPECT_EQ(c[both], "Both");
    EXPECT_EQ(c[foreign_global], "Shared");
}

TEST_F(dial_plan_rows, entries_numbered_in_select_order_and_shown_by_preference) {
    int d = add_domain("a.example");
    int plan = row(dial_plan, {{"domain", dec(d).c_str()}, {"name", "P"}});
    // Entries are created out of preference order, so that numbering (1 to 4, as created) and
    // display order can be told apart. As text, 50 would sort after 200.
    int e200 = entry(plan, "200", "-", "9*");
    int e50 = entry(plan, "50", "+", "1xx");
    int e100 = entry(plan, "100", "*", "2xx");
    // A negative preference is what places an entry ahead of the new row, which sorts as 0.
    int eneg = entry(plan, "-5", "-", "3xx");
    // An entry of another plan must neither be shown nor take up a number.
    entry(plan + 1, "1", "-", "foreign plan");
    std::string out = rows(d, plan);
    // Rows: -5 (number 4), the new row (key 0), 50 (2), 100 (3), 200 (1).
    size_t neg = at(out, "name=dpz4 value=" + std::to_string(eneg) + ">");
    size_t fresh = at(out, "name=dpz0 value=0>");
    size_t fifty = at(out, "name=dpz2 value=" + std::to_string(e50) + ">");
    size_t hundred = at(out, "name=dpz3 value=" + std::to_string(e100) + ">");
    size_t last = at(out, "name=dpz1 value=" + std::to_string(e200) + ">");
    EXPECT_LT(neg, fresh);
    EXPECT_LT(fresh, fifty);
    EXPECT_LT(fifty, hundred);
    EXPECT_LT(hundred, last);
    EXPECT_EQ(out.find("foreign plan"), std::string::npos);
    // Five rows, each "<tr class=\"cText\">" .. "</tr>\r\n".
    size_t n = 0;
    for (size_t p = 0; (p = out.find("<tr class=\"cText\"><td>", p)) != std::string::npos; p++) n++;
    // Four entries of this plan plus the new row.
    EXPECT_EQ(n, 5u);
    EXPECT_NE(out.find("</td></tr>\r\n"), std::string::npos);
    // Entry rows have the delete link, the new row has an empty last cell.
    at(out, "<td align=center><a href=\"dom_dialplan_edit.htm?dialentrydel=" + std::to_string(e50) +
                "\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a></td>");
    EXPECT_EQ(out.find("dialentrydel=0"), std::string::npos);
    // The new row offers 100 in its preference box although it is placed as if it were 0; the
    // displayed value does not decide its position.
    at(out, "<input name=\"dpa0\" value=\"100\" class=\"cText100\"></td><td>");
}

TEST_F(dial_plan_rows, another_domains_plan_shows_only_the_new_row) {
    int d = add_domain("a.example");
    int other = add_domain("b.example");
    int plan = row(dial_plan, {{"domain", dec(other).c_str()}, {"name", "P"}});
    // The entry is found by plan number alone, so the rows must also check that the plan belongs
    // to the domain given.
    entry(plan, "10", "-", "secret");
    std::string out = rows(d, plan);
    EXPECT_EQ(out.find("secret"), std::string::npos);
    EXPECT_NE(out.find("name=dpz0 value=0>"), std::string::npos);
}

TEST_F(dial_plan_rows, one_row_exactly) {
    // Neither key equals the row number 2 or the entry id 41, so a mix-up between the three would
    // show in the output.
    std::map<int, str> choices{{3, str("A&B")}, {7, str("Seven")}};
    // The row number 2 ends the field names, while the entry id 41 travels in the hidden field.
    // Trunk 3 is not selected in any case below, so its option can be part of the shared
    // beginning.
    const char* open = "<td><input type=\"hidden\" name=dpz2 value=41><input name=\"dpa2\" value=\"10\" "
                       "class=\"cText100\"></td><td><select class=\"cCombo\" name=\"dpb2\">"
                       "<option value=\"3\">A&#38;B</option>\r\n";
    // The three cases cover a trunk among the choices, a marker, and a value that is neither. Only
    // the last adds the extra option. For the boxes, cmc c ticks dpe, p ticks dpf and empty ticks
    // neither.
    const struct {
        const char *trunk, *cmc, *options, *boxes;
    } cases[] = {
        {"7", "c",
         "<option value=\"7\" selected=\"selected\">Seven</option>\r\n<option value=\"-\">Refuse</option>\r\n"
         "<option value=\"+\">Extension</option>\r\n<option value=\"*\">Loop</option>\r\n",
         "<td><input type=\"checkbox\" name=\"dpe2\" id=\"dpe2\" onclick=\"click_cmc(2)\" checked=\"checked\"></td>"
         "<td><input type=\"checkbox\" name=\"dpf2\" id=\"dpf2\" onclick=\"click_pin(2)\"></td>"},
        {"-", "p",
         "<option value=\"7\">Seven</option>\r\n<option value=\"-\" selected=\"selected\">Refuse</option>\r\n"
         "<option value=\"+\">Extension</option>\r\n<option value=\"*\">Loop</option>\r\n",
         "<td><input type=\"checkbox\" name=\"dpe2\" id=\"dpe2\" onclick=\"click_cmc(2)\"></td>"
         "<td><input type=\"checkbox\" name=\"dpf2\" id=\"dpf2\" onclick=\"click_pin(2)\" checked=\"checked\"></td>"},
        // A deleted trunk keeps its value as the extra option, escaped.
        {"9\"x", "",
         "<option value=\"7\">Seven</option>\r\n<option value=\"-\">Refuse</option>\r\n"
         "<option value=\"+\">Extension</option>\r\n<option value=\"*\">Loop</option>\r\n"
         "<option value=\"9&#34;x\" selected=\"selected\">Other</option>\r\n",
         "<td><input type=\"checkbox\" name=\"dpe2\" id=\"dpe2\" onclick=\"click_cmc(2)\"></td>"
         "<td><input type=\"checkbox\" name=\"dpf2\" id=\"dpf2\" onclick=\"click_pin(2)\"></td>"},
    };
    for (auto& c : cases) {
        // The pattern contains a quote followed by an attribute; its quotes must come out as &#34;
        // so that it stays inside value. The backslash of the replacement passes through
        // unchanged.
        std::string want = std::string(open) + c.options + "</select>\r\n</td>" + c.boxes +
                           "<td><input name=\"dpc2\" value=\"0&#34; onmouseover=&#34;x\" class=\"cText250\"></td>"
                           "<td><input name=\"dpd2\" value=\"\\1\" class=\"cText250\"></td>"
                           "<td align=center><a href=\"p.htm?dialentrydel=41\" onclick=\"return confirm_delete();\">"
                           "<img src=\"img/delete.gif\"></a></td>";
        EXPECT_EQ(html_dial_plan_entry_row(str("41"), str("2"), str("10"), str(c.trunk), str("0\" onmouseover=\"x"),
                                           str("\\1"), str(c.cmc), str("Refuse"), str("Other"), str("Extension"),
                                           str("Loop"), choices, str("p.htm"))
                      .to_string(),
                  want)
            << c.trunk;
    }
    // The new row: empty trunk as the selected extra option, no delete link.
    std::string fresh = html_dial_plan_entry_row(str("0"), str("0"), str("100"), str(), str(), str(), str(),
                                                 str("R"), str("O"), str("E"), str("L"), {}, str())
                            .to_string();
    // An empty trunk matches no choice and no marker, so it takes the extra option, as a deleted
    // trunk does. With an empty choice map the list still closes normally.
    EXPECT_NE(fresh.find("<option value=\"\" selected=\"selected\">O</option>\r\n</select>"), std::string::npos);
    // 9 is the length of the empty cell that takes the place of the delete link.
    EXPECT_EQ(fresh.substr(fresh.size() - 9), "<td></td>");
}

}  // namespace
