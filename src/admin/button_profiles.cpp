#include "admin/button_profiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <map>

#include "admin/html_rows.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "web/http_session.h"
#include "core/html_text.h"
#include "core/html_text.h"

namespace {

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

// The inside of the key-type select with the options whose value is type
// marked; an editor makes one per distinct type and copies it into every
// row of that type.
std::string select_options(const std::vector<prepared_option>& options, std::string_view type) {
    std::string out;
    for (const prepared_option& o : options) {
        out += o.head;
        if (o.value == type) out += html_selected;
        out += o.tail;
    }
    return out;
}

// The cells of one editor row (see html_button_row) with the select's
// options already made, appended to out.
void append_button_row(std::string& out, int button, std::string_view number, std::string_view parameter,
                       std::string_view label, std::string_view select) {
    char id[16];
    std::string_view id_text(id, (size_t)(std::to_chars(id, id + sizeof id, button).ptr - id));
    out += "<td><input type=\"text\" name=\"a";
    out += id_text;
    out += "\" value=\"";
    append_html_attribute_escaped(out, number);
    out += "\" class=\"cButtonName100\" onblur=\"validate_name(this)\"></td>                                "
           "<td><select name=\"b";
    out += id_text;
    out += "\" class=\"cCombo\">";
    out += select;
    out += "</select></td><td><input name=\"c";
    out += id_text;
    out += "\" value=\"";
    append_html_attribute_escaped(out, parameter);
    out += "\" class=\"cText150\"></td>                                <td><input name=\"l";
    out += id_text;
    out += "\" value=\"";
    // The label goes through the attribute escape like the other values: a
    // stored double quote would otherwise end the attribute and let the
    // label write markup into the administrator's page.
    append_html_attribute_escaped(out, label);
    out += "\" class=\"cText150\"></td>";
}

// The sort key of button_number_sort_key, without making a str.
void sort_key_of(std::string_view number, std::string& key) {
    key.clear();
    size_t i = 0;
    while (i < number.size() && number[i] == ' ') i++;
    if (i < number.size() && number[i] == '-') i++;
    bool decimal_number = i < number.size();
    for (size_t j = i; decimal_number && j < number.size(); j++)
        if (number[j] < '0' || number[j] > '9') decimal_number = false;
    if (!decimal_number) {
        key.assign(number);
        return;
    }
    // "0000" + number, its last five bytes.
    size_t total = number.size() + 4;
    for (size_t p = total - 5; p < total; p++) key += p < 4 ? '0' : number[p - 4];
}

// A cell of a row from table::row_cells; empty past the row's cells.
const str& cell(const table_cells& cells, int column) {
    return column >= 0 && column < (int)cells.size() ? cells[column] : str::null;
}

// One key of the profile: its row and sort key.
struct editor_key {
    int id;
    std::string sort_key;
    const table_cells* cells;   // null for the empty row
};

}  // namespace

str html_button_row(int button, const str& number, const str& type, const str& parameter, const str& label,
                    const std::vector<str>& options) {
    std::string out;
    append_button_row(out, button, number.view(), parameter.view(), label.view(),
                      select_options(prepare_options(options), type.view()));
    return str::from(out);
}

namespace {

std::string button_rows_text(const str& profile, const std::vector<str>& options) {
    static const str c_domain("domain"), c_user("user"), c_line("line");
    // Column numbers once per editor: the rows are read many times.
    const int k_type = buttons.column_index(str("type")), k_parameter = buttons.column_index(str("parameter")),
              k_user = buttons.column_index(c_user), k_line = buttons.column_index(c_line),
              k_number = buttons.column_index(str("number")), k_label = buttons.column_index(str("label"));
    std::vector<prepared_option> prepared = prepare_options(options);
    // The keys in sort-key order; of keys with the same sort key the later
    // one (higher row id) is shown. The empty row (id 0) sorts first and
    // takes the place of a key whose sort key is empty.
    std::vector<editor_key> keys;
    bool written = false;   // a write's listeners may change other rows
    int id = profile.is_integer() ? profile.to_int() : 0;
    int domain = id > 0 && button_lists.has_row(id) ? button_lists.get(id, c_domain).to_int() : 0;
    if (domain != 0) {
        std::vector<int32_t> rows = keys_of(decimal(id));
        keys.reserve(rows.size() + 1);
        for (int key : rows) {
            // Read without copies; a write below may move the cells.
            const table_cells* cells = buttons.row_cells(key);
            if (!cells) continue;
            const str& type = cell(*cells, k_type);
            const str& parameter = cell(*cells, k_parameter);
            int account = binds_no_account(type) || parameter.empty() ? 0 : find_user(domain, parameter, false);
            char account_text[16];
            int n = (int)(std::to_chars(account_text, account_text + sizeof account_text, account).ptr - account_text);
            bool user_changed = cell(*cells, k_user).view() != std::string_view(account_text, (size_t)n);
            bool line_changed = cell(*cells, k_line) != parameter;
            if (user_changed || line_changed) {
                written = true;
                str line = parameter;
                if (user_changed) buttons.set(key, c_user, str(account_text, n), false, true);
                if (line_changed) buttons.set(key, c_line, line, true, true);
                cells = buttons.row_cells(key);
                if (!cells) continue;
            }
            editor_key k;
            k.id = key;
            k.cells = cells;
            sort_key_of(cell(*cells, k_number).view(), k.sort_key);
            keys.push_back(std::move(k));
        }
    }
    keys.push_back(editor_key{0, std::string(), nullptr});
    // Stable on the positions (moving the keys costs more than comparing
    // them): equal sort keys stay in row-id order, the empty row last of the
    // empty keys; the last of each run is shown.
    std::vector<uint32_t> sorted(keys.size());
    for (uint32_t i = 0; i < sorted.size(); i++) sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&keys](uint32_t a, uint32_t b) { return keys[a].sort_key < keys[b].sort_key; });
    std::vector<std::pair<std::string_view, std::string>> selects;   // type -> options, as met
    auto select_for = [&](std::string_view type) -> const std::string& {
        for (const auto& [t, s] : selects)
            if (t == type) return s;
        selects.emplace_back(type, select_options(prepared, type));
        return selects.back().second;
    };
    std::string out;
    size_t row_bytes = 400;
    for (const prepared_option& o : prepared) row_bytes += o.head.size() + o.tail.size();
    out.reserve(keys.size() * row_bytes);
    for (size_t i = 0; i < sorted.size(); i++) {
        if (i + 1 < sorted.size() && keys[sorted[i + 1]].sort_key == keys[sorted[i]].sort_key) continue;
        const editor_key& k = keys[sorted[i]];
        out += html_row_open;
        const table_cells* cells = !k.id ? nullptr : written ? buttons.row_cells(k.id) : k.cells;
        if (cells)
            append_button_row(out, k.id, cell(*cells, k_number).view(), cell(*cells, k_parameter).view(),
                              cell(*cells, k_label).view(), select_for(cell(*cells, k_type).view()));
        else
            append_button_row(out, 0, {}, {}, {}, select_for({}));
        out += html_row_close;
        out += "\r\n";
    }
    return out;
}

}  // namespace

str html_button_rows(const str& profile, const std::vector<str>& options) {
    return str::from(button_rows_text(profile, options));
}

void append_html_button_rows(str& out, const str& profile, const std::vector<str>& options) {
    std::string text = button_rows_text(profile, options);
    out.append(text.data(), (int)text.size());
}

namespace {

// The bytes that matter to the CSV field and its script string: 1 makes
// csv_quote quote the field (';', '"', CR, LF), 2 is written otherwise in
// the script string (CR, LF, '\'', '\\', '<', '"').
constexpr std::array<unsigned char, 256> csv_script_bytes = [] {
    std::array<unsigned char, 256> kinds{};
    for (unsigned char c : {';', '"', '\r', '\n'}) kinds[c] |= 1;
    for (unsigned char c : {'\r', '\n', '\'', '\\', '<', '"'}) kinds[c] |= 2;
    return kinds;
}();

// Bytes of the CSV text put into the script string (see
// button_profile_csv); quoted: as a field that csv_quote quotes, its
// double quotes doubled.
void append_script_text(std::string& out, std::string_view v, bool quoted) {
    size_t plain = 0;   // start of the bytes not yet written
    for (size_t i = 0; i < v.size(); i++) {
        if (!(csv_script_bytes[(unsigned char)v[i]] & 2)) continue;
        const char* replacement;
        switch (v[i]) {
        case '\r': replacement = ""; break;
        case '\n': replacement = "\\n"; break;
        case '\'': replacement = "\\'"; break;
        case '\\': replacement = "\\\\"; break;
        case '<': replacement = "\\x3c"; break;
        default: replacement = quoted ? "\"\"" : "\""; break;   // '"'
        }
        out.append(v.data() + plain, i - plain);
        out += replacement;
        plain = i + 1;
    }
    out.append(v.data() + plain, v.size() - plain);
}

// One field as csv_quote writes it (quoted when it holds a ';', a double
// quote or a line end), in the script string.
void append_script_csv_field(std::string& out, std::string_view v) {
    unsigned char kinds = 0;
    for (char c : v) kinds |= csv_script_bytes[(unsigned char)c];
    if (kinds == 0) {
        out += v;
        return;
    }
    bool quoted = kinds & 1;
    if (quoted) out += '"';
    append_script_text(out, v, quoted);
    if (quoted) out += '"';
}

std::string profile_csv_text(const str& profile) {
    const int k_number = buttons.column_index(str("number")), k_type = buttons.column_index(str("type")),
              k_parameter = buttons.column_index(str("parameter")), k_label = buttons.column_index(str("label"));
    std::vector<int32_t> keys = keys_of(profile);
    // Nothing changes the table below: the cells are read in place.
    std::vector<const table_cells*> cells;
    cells.reserve(keys.size());
    std::vector<std::pair<long long, uint32_t>> order;   // leading number, position
    order.reserve(keys.size());
    for (int32_t key : keys) {
        const table_cells* c = buttons.row_cells(key);
        if (!c) continue;
        order.push_back({leading_number(cell(*c, k_number)), (uint32_t)cells.size()});
        cells.push_back(c);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The lines are "number;type;parameter;label" LF, the number as stored
    // and the others csv_quoted; the text goes into a script string: CR
    // dropped; a backslash before each apostrophe and backslash, LF written
    // as backslash and "n"; "<" as \x3c (the same string to the script)
    // keeps a label's "</script>" from ending the script element.
    std::string out;
    out.reserve(order.size() * 48);
    for (const auto& [number, at] : order) {
        const table_cells& c = *cells[at];
        append_script_text(out, cell(c, k_number).view(), false);
        out += ';';
        append_script_csv_field(out, cell(c, k_type).view());
        out += ';';
        append_script_csv_field(out, cell(c, k_parameter).view());
        out += ';';
        append_script_csv_field(out, cell(c, k_label).view());
        out += "\\n";
    }
    return out;
}

}  // namespace

str button_profile_csv(int, const str& profile) { return str::from(profile_csv_text(profile)); }

void append_button_profile_csv(str& out, int, const str& profile) {
    std::string text = profile_csv_text(profile);
    out.append(text.data(), (int)text.size());
}
