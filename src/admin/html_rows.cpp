#include "admin/html_rows.h"

#include "admin/domain_admin.h"
#include "config/lookup.h"
#include "config/table.h"
#include "web/http_session.h"
#include "core/html_text.h"

const char* const html_cell_open = "<td>";
const char* const html_cell_close = "</td>";
const char* const html_row_open = "<tr class=\"cText\">";
const char* const html_row_close = "</tr>";
const char* const html_icon_cell_open = "<td align=center><a href=\"";
const char* const html_edit_icon_close = "\"><img src=\"img/edit.gif\"></a></td>";
const char* const html_delete_icon_close =
    "\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a></td>";
const char* const html_status_cell_open = "<td class=\"cStatusText\">";
const char* const html_selected = " selected=\"selected\"";

str html_input(const str& name, const str& value, const str& style) {
    // Values come from stored rows: a quote in them must not end the attribute.
    return str::format("<input name=\"%s\" value=\"%s\" class=\"%s\">", html_attribute_escape(name),
                       html_attribute_escape(value), html_attribute_escape(style));
}

str html_option(const str& value, const str& label, const str& current) {
    return str::format("<option value=\"%s\"%s>%s</option>\r\n", value, value == current ? str(html_selected) : str(),
                       html_escape(label));
}

str button_profile_select(const str& domain, const str& current, const str& name, const str& empty_label,
                          const str& unnamed_label) {
    str control = html_attribute_escape(name);
    str out = str::format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", control, control);
    if (!empty_label.empty()) out += str::format("<option value=\"\">%s</option>\r\n", html_escape(empty_label));
    int selected_id = current.to_int();
    for (int r : button_lists.select(str("domain"), domain, 2147483647, 0, false)) {
        bool selected = r == selected_id;
        str profile = button_lists.get(r, str("name"));
        if (profile.empty() && !selected) continue;
        out += str::format("<option value=\"%d\"%s>%s</option>\r\n", r, selected ? str(html_selected) : str(),
                           html_escape(profile.empty() ? unnamed_label : profile));
    }
    out += "</select>";
    return out;
}

str dial_plan_list_rows(const str& domain, const str& page, const str& edit_page) {
    std::map<str, str> rows;
    for (int r : dial_plan.select(str("domain"), domain, 2147483647, 0, false)) {
        str name = dial_plan.get(r, str("name"));
        str row = str(html_cell_open) + html_escape(name) + html_cell_close;
        row += str(html_icon_cell_open) + edit_page + "?dialplan=" + decimal(r) + html_edit_icon_close;
        row += str(html_icon_cell_open) + page + "?dialplandel=" + decimal(r) + html_delete_icon_close;
        rows[name] = row;
    }
    return join_html_rows(rows, true);
}

str moh_list_rows(const str& page) {
    std::map<str, str> rows;
    for (int r : mohs.select_all(2147483647, 0, false)) {
        str name = mohs.get(r, str("name"));
        rows[name] = str::format("<td class=\"cText\"><a href=\"%s?editmoh=%d\">%s</a></td>", page, r, html_escape(name));
    }
    return join_html_rows(rows, true);
}

str mac_table_rows(int domain) {
    str out;
    for (int account : users.select(str("domain"), decimal(domain), 2147483647, 0, false)) {
        if (!is_extension(account)) continue;
        str mac = get_extension_setting(account, str("mac"));
        if (mac.empty()) continue;
        str alias = user_alias.get(users.get(account, str("alias")).to_int(), str("name"));
        out += str::format("<tr><td>%s</td><td>%s</td></tr>", html_escape(alias), html_escape(mac));
    }
    return out;
}

str account_index_links(const http_session& session, const str& page) {
    int domain = session.get_variable(str("domain")).to_int();
    auto it = domain_account_index.find((uint32_t)domain);
    if (domain <= 0 || it == domain_account_index.end()) return str();
    const std::vector<int32_t>& list = it->second;
    str size_text = domains.get(domain, str("acct_list_size"));
    int size = size_text.is_integer() ? size_text.to_int() : 0;
    if (size < 25 || size > 5000) size = 25;
    str out;
    for (size_t s = 0; s < list.size(); s += (size_t)size) {
        size_t e = std::min(s + (size_t)size - 1, list.size() - 1);
        if (!out.empty()) out += " ";
        str first = html_escape(user_alias.get(list[s], str("display")));
        if (list[s] != list[e]) {
            out += str::format("<a href=%s?skip=%d>%s...%s</a>", page, (int)s, first,
                               html_escape(user_alias.get(list[e], str("display"))));
        } else {
            out += str::format("<a href=%s?skip=%d>%s</a>", page, (int)s, first);
        }
    }
    return out;
}

void load_moh_form(http_session& session, int id) {
    bool found = id > 0 && mohs.has_row(id);
    session.set_variable(str("moh_id"), found ? decimal(id) : str());
    for (const char* column : {"name", "type", "file", "domain"}) {
        session.set_variable(str("moh_") + column, found ? mohs.get(id, str(column)) : str());
    }
}

void load_adrbook_form(http_session& session, const str& id) {
    int row = id.to_int();
    bool found = row > 0 && adrbook.has_row(row);
    // A domain login sees its own domain's book only; a user login also only
    // the shared entries and its own personal ones.
    if (found && session.rights != 0) {
        if (adrbook.get(row, str("domain")) != session.get_variable(str("domain"))) found = false;
        str owner = adrbook.get(row, str("user"));
        if (session.rights >= 2 && !owner.empty() && owner != session.get_variable(str("id"))) found = false;
    }
    auto column = [&](const char* name) { return found ? adrbook.get(row, str(name)) : str(); };
    session.set_variable(str("adrbook"), id);
    session.set_variable(str("first"), column("first"));
    session.set_variable(str("last"), column("name"));
    str number = column("display_number");
    session.set_variable(str("number"), number.empty() ? column("number") : number);
    for (const char* name : {"speed", "type", "cmc", "comment"}) session.set_variable(str(name), column(name));
}
