#include "admin/button_profiles.h"

#include <algorithm>
#include <climits>
#include <map>

#include "admin/html_rows.h"
#include "admin/text_helpers.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "web/http_session.h"
#include "webpages/csv_records.h"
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

str html_button_row(int button, const str& number, const str& type, const str& parameter, const str& label,
                    const std::vector<str>& options) {
    str select;
    for (const str& option : options) {
        std::string_view v = option.view();
        size_t blank = v.find(' ');
        str value = str::from(v.substr(0, blank));
        str visible = blank == std::string_view::npos ? str() : str::from(v.substr(blank + 1));
        select += str::format("<option value=\"%s\"%s>%s</option>\r\n", value,
                              str(value == type ? html_selected : ""), html_escape(visible));
    }
    // The label goes through the attribute escape like the other values: a
    // stored double quote would otherwise end the attribute and let the
    // label write markup into the administrator's page.
    return str::format(
        "<td><input type=\"text\" name=\"a%d\" value=\"%s\" class=\"cButtonName100\" "
        "onblur=\"validate_name(this)\"></td>                                "
        "<td><select name=\"b%d\" class=\"cCombo\">%s</select></td><td><input name=\"c%d\" value=\"%s\" "
        "class=\"cText150\"></td>                                <td><input name=\"l%d\" value=\"%s\" "
        "class=\"cText150\"></td>",
        button, html_attribute_escape(number), button, select, button, html_attribute_escape(parameter), button,
        html_attribute_escape(label));
}

str html_button_rows(const str& profile, const std::vector<str>& options) {
    std::map<str, str> rows;
    int id = profile.is_integer() ? profile.to_int() : 0;
    int domain = id > 0 && button_lists.has_row(id) ? button_lists.get(id, str("domain")).to_int() : 0;
    if (domain != 0) {
        for (int key : keys_of(decimal(id))) {
            str type = buttons.get(key, str("type"));
            str parameter = buttons.get(key, str("parameter"));
            int account = binds_no_account(type) ? 0 : find_user(domain, parameter, false);
            if (buttons.get(key, str("user")) != decimal(account))
                buttons.set(key, str("user"), decimal(account), false, true);
            if (buttons.get(key, str("line")) != parameter) buttons.set(key, str("line"), parameter, true, true);
            str number = buttons.get(key, str("number"));
            rows[button_number_sort_key(number)] =
                html_button_row(key, number, type, parameter, buttons.get(key, str("label")), options);
        }
    }
    rows[str()] = html_button_row(0, str(), str(), str(), str(), options);
    str out;
    for (const auto& [sort_key, row] : rows) {
        out += html_row_open;
        out += row;
        out += html_row_close;
        out += "\r\n";
    }
    return out;
}

str button_profile_csv(int, const str& profile) {
    std::vector<std::pair<long long, int32_t>> order;
    for (int key : keys_of(profile)) order.push_back({leading_number(buttons.get(key, str("number"))), key});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    str text;
    for (const auto& [number, key] : order)
        text += str::format("%s;%s;%s;%s\n", buttons.get(key, str("number")),
                            csv_quote(buttons.get(key, str("type")), ';'),
                            csv_quote(buttons.get(key, str("parameter")), ';'),
                            csv_quote(buttons.get(key, str("label")), ';'));
    // The text goes into a script element: "<" written as \x3c (the same
    // string to the script) keeps a label's "</script>" from ending it.
    str escaped = escape_single_quotes(text);
    std::string out;
    for (char c : escaped.view()) {
        if (c == '<')
            out += "\\x3c";
        else
            out += c;
    }
    return str::from(out);
}
