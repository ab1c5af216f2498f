#include "admin/button_profiles.h"

#include <algorithm>
#include <climits>
#include <map>

#include "admin/html_rows.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "web/http_session.h"
#include "webpages/csv_records.h"
#include "webpages/html_text.h"
#include "webpages/html_text.h"

namespace {

str decimal(int n) { return str::format("%d", n); }

// The text up to its first "?".
str before_query(const str& text) {
    std::string_view v = text.view();
    size_t q = v.find('?');
    return q == std::string_view::npos ? text : str::from(v.substr(0, q));
}

// Optional blanks, an optional '-', then digits to the end.
bool is_decimal_number(const str& number) {
    std::string_view v = number.view();
    size_t i = 0;
    while (i < v.size() && v[i] == ' ') i++;
    if (i < v.size() && v[i] == '-') i++;
    if (i == v.size()) return false;
    for (; i < v.size(); i++)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

// Leading blanks and a sign allowed, digits up to the first other byte;
// no digits reads as 0. Saturates instead of overflowing.
long long leading_number(const str& number) {
    std::string_view v = number.view();
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) i++;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; i++)
        if (n < LLONG_MAX / 20) n = n * 10 + (v[i] - '0');
    return negative ? -n : n;
}

// The types whose parameter never names an account.
bool binds_no_account(const str& type) { return type == "dnd" || type == "redirect" || type == "cell"; }

std::vector<int32_t> keys_of(const str& profile) {
    std::vector<int32_t> keys = buttons.select(str("profile"), profile, INT_MAX, 0, false);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

str button_number_sort_key(const str& number) {
    if (!is_decimal_number(number)) return number;
    std::string padded = "0000" + number.to_string();
    return str::from(std::string_view(padded).substr(padded.size() - 5));
}

str html_button_profiles(const http_session& session, const str& edit_page) {
    str domain = session.get_variable(str("domain"));
    str filename = session.get_variable(str("filename"));
    if (domain.empty() || filename.empty()) {
        if (log_enabled(LOG_WEB, 5)) write_log(LOG_WEB, 5, str("Missing session variables"), str::null);
        return str();
    }
    str edit = before_query(edit_page);
    str list_page = before_query(filename);
    std::string_view list = list_page.view();
    while (!list.empty() && list.front() == '/') list.remove_prefix(1);
    str page = str::from(list);
    std::map<str, str> rows;
    for (int profile : button_lists.select(str("domain"), domain, INT_MAX, 0, false)) {
        if (!button_lists.get(profile, str("user")).empty()) continue;
        str name = button_lists.get(profile, str("name"));
        if (name.empty()) continue;
        rows[name] = str::format(
            "<td>%s</td><td><a href=\"%s?button=%d\"><img src=\"img/edit.gif\"></a> <a href=\"%s?bc=%d\" "
            "onclick=\"return confirm_copy();\"><img src=\"img/copy.gif\"></a> <a href=\"%s?bd=%d\" "
            "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a></td>",
            html_escape(name), html_attribute_escape(edit), profile, html_attribute_escape(page), profile,
            html_attribute_escape(page), profile);
    }
    return join_html_rows(rows, true);
}

namespace {

// One entry of the key-type select, prepared once per editor: the option
// text before and after the selection mark.
struct prepared_option {
    std::string_view value;
    std::string head;  // <option value="v"
    std::string tail;  // >text</option>CR LF
};

std::vector<prepared_option> prepare_options(const std::vector<str>& options) {
    std::vector<prepared_option> out;
    out.reserve(options.size());
    for (const str& option : options) {
        std::string_view v = option.view();
        size_t blank = v.find(' ');
        prepared_option p;
        p.value = v.substr(0, blank);
        p.head = "<option value=\"";
        p.head += p.value;
        p.head += '"';
        p.tail = ">";
        if (blank != std::string_view::npos) p.tail += html_escape(str::from(v.substr(blank + 1))).view();
        p.tail += "</option>\r\n";
        out.push_back(std::move(p));
    }
    return out;
}

// The cells of one editor row (see html_button_row), appended to out.
void append_button_row(std::string& out, int button, std::string_view number, std::string_view type,
                       std::string_view parameter, std::string_view label, const std::vector<prepared_option>& options) {
    std::string id = std::to_string(button);
    out += "<td><input type=\"text\" name=\"a";
    out += id;
    out += "\" value=\"";
    append_html_attribute_escaped(out, number);
    out += "\" class=\"cButtonName100\" onblur=\"validate_name(this)\"></td>                                "
           "<td><select name=\"b";
    out += id;
    out += "\" class=\"cCombo\">";
    for (const prepared_option& o : options) {
        out += o.head;
        if (o.value == type) out += html_selected;
        out += o.tail;
    }
    out += "</select></td><td><input name=\"c";
    out += id;
    out += "\" value=\"";
    append_html_attribute_escaped(out, parameter);
    out += "\" class=\"cText150\"></td>                                <td><input name=\"l";
    out += id;
    out += "\" value=\"";
    // The label goes through the attribute escape like the other values: a
    // stored double quote would otherwise end the attribute and let the
    // label write markup into the administrator's page.
    append_html_attribute_escaped(out, label);
    out += "\" class=\"cText150\"></td>";
}

}  // namespace

str html_button_row(int button, const str& number, const str& type, const str& parameter, const str& label,
                    const std::vector<str>& options) {
    std::string out;
    append_button_row(out, button, number.view(), type.view(), parameter.view(), label.view(), prepare_options(options));
    return str::from(out);
}

str html_button_rows(const str& profile, const std::vector<str>& options) {
    static const str c_domain("domain"), c_user("user"), c_line("line");
    // Column numbers once per editor: the rows are read many times.
    const int k_type = buttons.column_index(str("type")), k_parameter = buttons.column_index(str("parameter")),
              k_user = buttons.column_index(c_user), k_line = buttons.column_index(c_line),
              k_number = buttons.column_index(str("number")), k_label = buttons.column_index(str("label"));
    std::vector<prepared_option> prepared = prepare_options(options);
    // Sort key -> key row id; a later key of the same sort key replaces the
    // earlier one. The empty row (id 0) sorts first.
    std::map<str, int> order;
    int id = profile.is_integer() ? profile.to_int() : 0;
    int domain = id > 0 && button_lists.has_row(id) ? button_lists.get(id, c_domain).to_int() : 0;
    if (domain != 0) {
        for (int key : keys_of(decimal(id))) {
            str type = buttons.get_at(key, k_type);
            str parameter = buttons.get_at(key, k_parameter);
            int account = binds_no_account(type) || parameter.empty() ? 0 : find_user(domain, parameter, false);
            str user = decimal(account);
            if (buttons.get_at(key, k_user) != user) buttons.set(key, c_user, user, false, true);
            if (buttons.get_at(key, k_line) != parameter) buttons.set(key, c_line, parameter, true, true);
            order[button_number_sort_key(buttons.get_at(key, k_number))] = key;
        }
    }
    order[str()] = 0;
    std::string out;
    out.reserve(order.size() * (400 + 60 * prepared.size()));
    for (const auto& [sort_key, key] : order) {
        out += html_row_open;
        if (key == 0) {
            append_button_row(out, 0, {}, {}, {}, {}, prepared);
        } else {
            str number = buttons.get_at(key, k_number), type = buttons.get_at(key, k_type),
                parameter = buttons.get_at(key, k_parameter), label = buttons.get_at(key, k_label);
            append_button_row(out, key, number.view(), type.view(), parameter.view(), label.view(), prepared);
        }
        out += html_row_close;
        out += "\r\n";
    }
    return str::from(out);
}

str button_profile_csv(int, const str& profile) {
    const int k_number = buttons.column_index(str("number")), k_type = buttons.column_index(str("type")),
              k_parameter = buttons.column_index(str("parameter")), k_label = buttons.column_index(str("label"));
    std::vector<std::pair<long long, int32_t>> order;
    for (int key : keys_of(profile)) order.push_back({leading_number(buttons.get_at(key, k_number)), key});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [number, key] : order) {
        text += buttons.get_at(key, k_number).view();
        text += ';';
        text += csv_quote(buttons.get_at(key, k_type), ';').view();
        text += ';';
        text += csv_quote(buttons.get_at(key, k_parameter), ';').view();
        text += ';';
        text += csv_quote(buttons.get_at(key, k_label), ';').view();
        text += '\n';
    }
    // The text goes into a script string: CR dropped; a backslash before
    // each apostrophe and backslash, LF written as backslash and "n"; "<"
    // as \x3c (the same string to the script) keeps a label's "</script>"
    // from ending the script element.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '\r': break;
        case '\n': out += "\\n"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\x3c"; break;
        default: out += c;
        }
    }
    return str::from(out);
}
