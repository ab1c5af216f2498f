/*
 * Turns references into the text of a table cell, builds the HTML rows of the access list, and
 * escapes text for scripts. A reference either names a table, a column and the variable holding
 * the row, or falls back to the record behind the account in variable "id"; both ways end in cell,
 * which answers empty for what it cannot find. Nothing is kept between calls.
 */
#include "webpages/value_references.h"

#include <climits>
#include <map>
#include <string>
#include <string_view>

#include "config/table.h"
#include "web/http_session.h"
#include "core/html_text.h"
#include "webpages/translation.h"

namespace {

// A page variable as the page commands read it: a missing one is created
// empty.
str page_variable(http_session& session, const str& name) { return session.variables[name]; }

// Both checks come before table_by_name, so an unset variable or an unknown table name gives an
// empty text.
str cell(const str& table_name, int row, const str& column) {
    if (row <= 0 || !is_table_name(table_name)) return str();
    return table_by_name(table_name).get(row, column);
}

}  // namespace

str get_value_reference(http_session& session, const str& reference) {
    str table_name = reference.word(0, ':');
    str column = reference.word(1, ':');
    str variable = reference.word(2, ':');
    if (!variable.empty()) return cell(table_name, page_variable(session, variable).to_int(), column);
    int account = page_variable(session, str("id")).to_int();
    if (account == 0) return str();
    int record = users.get(account, str("id")).to_int();
    return cell(users.get(account, str("type")), record, column);
}

str access_list_rows(const str& page, const str& language) {
    std::map<str, str> type_texts;
    std::map<str, str> rows;
    str target = html_attribute_escape(page);
    for (int32_t row : accesslist.select_all(INT_MAX, 0, false)) {
        str adr = accesslist.get(row, str("adr"));
        int mask = accesslist.get(row, str("mask")).to_int();
        str type = accesslist.get(row, str("type"));
        str reason = accesslist.get(row, str("reason"));
        auto known = type_texts.find(type);
        // Each distinct type is translated once per call, however many rows share it.
        if (known == type_texts.end()) known = type_texts.emplace(type, translate(page, type, language)).first;
        // Address and reason come from forms and blocked peers: escaped.
        str reason_text = reason.empty() ? str() : str::format(" (%s)", html_escape(reason));
        str cells = str::format(
            "<td class=\"cText\">%s/%d</td><td class=\"cText\">%s%s</td><td><a href=\"%s?da=%d\"><img "
            "src=\"img/delete.gif\"></a></td>",
            html_escape(adr), mask, known->second, reason_text, target, (int)row);
        // The key decides the output order, mask before address; a later row with the same key
        // replaces the earlier one.
        rows[str(mask, 2) + adr] = cells;
    }
    str out;
    for (auto& [key, cells] : rows) out += str::format("<tr>%s</tr>\r\n", cells);
    return out;
}

// Always three digits, so a digit that follows in the text is not taken into the escape: '<' is 60
// and becomes \074.
str octal_escape_byte(unsigned char byte) {
    char b[4] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
    return str(b, 4);
}

str js_octal_escape(const str& text) {
    std::string out;
    std::string_view v = text.view();
    out.reserve(v.size());
    for (char ch : v) {
        // Unsigned, or bytes from 128 up could count as below 32 and be escaped.
        unsigned char c = (unsigned char)ch;
        if (c < 32 || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'') {
            out += '\\';
            out += char('0' + (c >> 6));
            out += char('0' + ((c >> 3) & 7));
            out += char('0' + (c & 7));
        } else {
            out += ch;
        }
    }
    return str::from(out);
}
