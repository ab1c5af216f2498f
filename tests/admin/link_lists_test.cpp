// Paging links of the account list and the pattern link lists.
#include "admin/link_lists.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "admin/domain_admin.h"
#include "web/http_session.h"
#include "config/translation.h"

namespace {

class link_lists : public config_test {};

TEST(link_pattern, dollar_rules) {
    const struct {
        const char *pattern, *text;
    } rows[] = {
        {"<td>$2 ($1)</td>", "<td>Main (4)</td>"},
        {"a$", "a"},
        {"$$1", "$1"},
        {"x$3y", "xy"},
        {"$", ""},
        {"", ""},
        {"plain", "plain"},
        {"<a href=\"t.htm?trunk=$1\">$2</a>", "<a href=\"t.htm?trunk=4\">Main</a>"},
    };
    for (auto& r : rows) EXPECT_EQ(expand_link_pattern(str(r.pattern), str("4"), str("Main")).to_string(), r.text) << r.pattern;
    // A stored name cannot leave the attribute or the cell.
    EXPECT_EQ(expand_link_pattern(str("<a title=\"$2\">"), str("4"), str("x\"><script>")).to_string(),
              "<a title=\"x&#34;&#62;&#60;script&#62;\">");
}

TEST_F(link_lists, trunk_and_dial_plan_rows_by_name) {
    auto add = [](table& t, const char* domain, const char* name) {
        int r = t.create_row(false);
        t.set(r, str("domain"), str(domain), false, false);
        t.set(r, str("name"), str(name), false, false);
        return r;
    };
    add(trunks, "1", "Main");
    int second = add(trunks, "1", "Main");
    int backup = add(trunks, "1", "Backup");
    add(trunks, "2", "Foreign");
    EXPECT_EQ(html_trunk_link_list(str("1"), str("<td>$2 ($1)</td>")).to_string(),
              str::format("<tr><td>Backup (%d)</td></tr>\r\n<tr><td>Main (%d)</td></tr>\r\n", backup, second).to_string());
    int plan = add(dial_plan, "1", "Plan");
    EXPECT_EQ(html_dial_plan_link_list(str("1"), str("$1")).to_string(), str::format("<tr>%d</tr>\r\n", plan).to_string());
    EXPECT_EQ(html_dial_plan_link_list(str("3"), str("$1")).to_string(), "");
}

TEST_F(link_lists, accounts_nav_by_skip_and_page_size) {
    int d = add_domain("a.example");
    str next = translate(str("button"), str("next"), str("en"));
    str prev = translate(str("button"), str("prev"), str("en"));
    auto next_link = [&](int skip) {
        return str::format("<a href=p.htm?skip=%d>%s<img class=\"arrow_n\" src=\"img/next.gif\"></a>", skip, next).to_string();
    };
    auto prev_link = [&](int skip) {
        return str::format("<a href=p.htm?skip=%d><img class=\"arrow_p\" src=\"img/prev.gif\">%s</a>", skip, prev).to_string();
    };
    http_session s(1);
    s.set_variable(str("domain"), dec(d));
    s.set_variable(str("lang"), str("en"));
    const struct {
        int total;
        const char *size, *skip;
        std::string text;
    } rows[] = {
        {60, "", "0", next_link(25)},
        {60, "25", "25", prev_link(0) + std::string(28, ' ') + next_link(50)},
        {60, "25", "50", prev_link(25)},
        {20, "25", "0", ""},
        {20, "25", "", ""},
        {60, "10", "0", next_link(25)},
        {60, "6000", "0", next_link(25)},
        {160, "100", "0", next_link(100)},
        {60, "x", "10", prev_link(-15) + std::string(28, ' ') + next_link(35)},
        {60, "", "-2147483648", prev_link(-1000000025) + std::string(28, ' ') + next_link(-999999975)},
        {60, "", "2147483647", prev_link(999999975)},
    };
    for (auto& r : rows) {
        std::vector<int32_t> list(r.total, 1);
        domain_account_index[(uint32_t)d] = list;
        domains.set(d, str("acct_list_size"), str(r.size), false, false);
        s.set_variable(str("skip"), str(r.skip));
        EXPECT_EQ(html_accounts_nav(s, str("p.htm")).to_string(), r.text) << r.total << " " << r.size << " " << r.skip;
    }
    domain_account_index.erase((uint32_t)d);
    s.set_variable(str("skip"), str("0"));
    EXPECT_EQ(html_accounts_nav(s, str("p.htm")).to_string(), "");
}

}  // namespace
