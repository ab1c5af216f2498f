#include "admin/domain_list.h"

#include <map>

#include "admin/html_rows.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/html_text.h"
#include "config/translation.h"

str html_domain_list(const str& page, const str& goto_page, const str& edit_page) {
    bool hide_aliases = get_setting(s_hide_dom_alias) != "false";
    std::map<str, str> rows;
    int total_domains = 0, total_accounts = 0, total_registrations = 0;
    for (int r : domain_alias.select_all(2147483647, 0, false)) {
        str name = domain_alias.get(r, str("name"));
        str domain_text = domain_alias.get(r, str("domain"));
        int domain = domain_text.is_integer() ? domain_text.to_int() : 0;
        bool exists = domain > 0 && domains.has_row(domain);
        str domain_name = exists ? domains.get(domain, str("name")) : str();
        bool primary = exists && name == domain_name;
        if (hide_aliases && !primary) continue;
        int accounts = exists ? users.count(str("domain"), domain_text) : 0;
        int registrations = exists ? count_domain_registrations(domain) : 0;
        if (primary) {
            total_domains++;
            total_accounts += accounts;
            total_registrations += registrations;
        }
        str row = str(html_cell_open) + html_escape(name) + html_cell_close;
        row += str::format("<td><a href=\"%s?gotodomain=%s\">%s</a></td>", goto_page, html_attribute_escape(domain_text),
                           html_escape(domain_name));
        row += str::format("<td>%d</td><td>%d</td>", accounts, registrations);
        row += str::format("%s%s?domainedit=%d%s", html_icon_cell_open, edit_page, r, html_edit_icon_close);
        row += str::format("%s%s?domaindel=%d%s", html_icon_cell_open, page, r, html_delete_icon_close);
        rows[name] = row;
    }
    return join_html_rows(rows, true) + html_domain_totals(total_domains, total_accounts, total_registrations);
}

str html_domain_totals(int domains_count, int accounts, int registrations) {
    str out("<tr class=\"cText\">");
    for (int i = 0; i < 6; i++) out += "<td>&nbsp;</td>";
    out += "</tr>";
    out += str::format("<tr class=\"cText\"><td class=\"cStatusText\">%s</td>", translate(str(), str("total"), get_web_language()));
    out += str::format("<td class=\"cStatusText\">%d</td><td class=\"cStatusText\">%d</td><td class=\"cStatusText\">%d</td>",
                       domains_count, accounts, registrations);
    out += "<td>&nbsp;</td><td>&nbsp;</td></tr>";
    return out;
}
