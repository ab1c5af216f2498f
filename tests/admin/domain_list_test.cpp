// The administrator's list of domain names.
#include "admin/domain_list.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/translation.h"

namespace {

class domain_list : public config_test {
protected:
    // The setting outlives a single test, and the loop below ends with "true", so it is put back
    // here even when a check fails.
    void TearDown() override { set_setting_raw(s_hide_dom_alias, str("false")); }
};

// The domain id goes into the link that opens the domain, while the edit and delete links carry
// the row of the alias. Texts are inserted as given, so callers must pass names already escaped.
std::string row(const char* alias, int domain, const char* domain_name, int accounts, int regs, int alias_row) {
    return str::format("<tr><td>%s</td><td><a href=\"dom.htm?gotodomain=%d\">%s</a></td><td>%d</td><td>%d</td>"
                       "<td align=center><a href=\"edit.htm?domainedit=%d\"><img src=\"img/edit.gif\"></a></td>"
                       "<td align=center><a href=\"list.htm?domaindel=%d\" onclick=\"return confirm_delete();\">"
                       "<img src=\"img/delete.gif\"></a></td></tr>\r\n",
                       str(alias), domain, str(domain_name), accounts, regs, alias_row, alias_row)
        .to_string();
}

// The label is translated with the current web language, so the expectation holds whichever
// language is set. The numbers are domains, accounts and registrations, in that order.
std::string totals(int d, int a, int r) {
    return "<tr class=\"cText\"><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td>"
           "<td>&nbsp;</td></tr><tr class=\"cText\"><td class=\"cStatusText\">" +
           translate(str(), str("total"), get_web_language()).to_string() +
           str::format("</td><td class=\"cStatusText\">%d</td><td class=\"cStatusText\">%d</td>"
                       "<td class=\"cStatusText\">%d</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
                       d, a, r)
               .to_string();
}

TEST_F(domain_list, one_row_per_name_totals_count_each_domain_once) {
    // Without domains the list still ends with a totals row, filled with zeros.
    EXPECT_EQ(html_domain_list(str("list.htm"), str("dom.htm"), str("edit.htm")).to_string(), totals(0, 0, 0));
    int a = add_domain("b.example");                    // alias row 1
    add_domain_alias(a, "a-alias.example");             // alias row 2
    int b = add_domain("c<x>.example");                 // alias row 3
    add_account(a, "40");
    add_account(a, "41");
    add_account(b, "40");
    // A name whose domain is gone: no name, no counts, not in the totals.
    int stray = domain_alias.create_row(false);
    domain_alias.set(stray, str("domain"), str("77"), false, false);
    domain_alias.set(stray, str("name"), str("zz.example"), false, false);

    set_setting_raw(s_hide_dom_alias, str("false"));
    // Rows are sorted by alias name, so "a-alias.example" comes first although its row is 2. Both
    // names of the first domain show 2 accounts, but the totals count it once: 2 + 1 = 3 accounts,
    // not 5.
    EXPECT_EQ(html_domain_list(str("list.htm"), str("dom.htm"), str("edit.htm")).to_string(),
              row("a-alias.example", a, "b.example", 2, 0, 2) + row("b.example", a, "b.example", 2, 0, 1) +
                  row("c&#60;x&#62;.example", b, "c&#60;x&#62;.example", 1, 0, 3) +
                  row("zz.example", 77, "", 0, 0, stray) + totals(2, 3, 0));
    // An empty setting hides aliases just as "true" does. What remains is the row whose alias
    // equals the domain's name, so the stray name goes too, and the totals do not change.
    for (const char* hide : {"", "true"}) {
        set_setting_raw(s_hide_dom_alias, str(hide));
        EXPECT_EQ(html_domain_list(str("list.htm"), str("dom.htm"), str("edit.htm")).to_string(),
                  row("b.example", a, "b.example", 2, 0, 1) + row("c&#60;x&#62;.example", b, "c&#60;x&#62;.example", 1, 0, 3) +
                      totals(2, 3, 0))
            << hide;
    }
}

}  // namespace
