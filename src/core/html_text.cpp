/*
 * Escapes text for web pages, with separate routines for element content, attribute values and
 * script strings, since each place gives different bytes a meaning. The escapers read their input
 * through a view in a single pass, collect plain bytes in a std::string and turn that into a str
 * at the end. The row joiner escapes nothing, so its rows must arrive as finished markup.
 */
#include "core/html_text.h"

#include <string>
#include <string_view>

str html_char_reference(unsigned char byte) { return str::format("&#%d;", (int)byte); }

str html_escape(const str& text) {
    std::string_view v = text.view();
    std::string out;
    out.reserve(v.size() + v.size() / 8);
    // Stays true through a run of blanks, so a whole indent is kept: two blanks before "a b"
    // become two &nbsp;, while the blank after "a" stays plain.
    bool line_start = true;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        switch (c) {
        case '\r':
        case '\n':
            // A pair of line-end bytes is one line end, whatever their order.
            if (i + 1 < v.size() && (v[i + 1] == '\r' || v[i + 1] == '\n')) i++;
            out += "<br>\n";
            line_start = true;
            break;
        case ' ':
            if (line_start)
                out += "&nbsp;";
            else
                out += ' ';
            break;
        case '<': out += "&#60;"; line_start = false; break;
        case '>': out += "&#62;"; line_start = false; break;
        case '&': out += "&#38;"; line_start = false; break;
        default:
            out += c;
            line_start = false;
        }
    }
    return str::from(out);
}

void append_html_attribute_escaped(std::string& out, std::string_view v) {
    for (char c : v) {
        // Each input byte is looked at once, so the ampersand of a reference just written is not
        // escaped again.
        switch (c) {
        case '"': out += "&#34;"; break;
        case '<': out += "&#60;"; break;
        case '>': out += "&#62;"; break;
        case '&': out += "&#38;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

str html_attribute_escape(const str& text) {
    std::string_view v = text.view();
    std::string out;
    out.reserve(v.size());
    append_html_attribute_escaped(out, v);
    return str::from(out);
}

str escape_js_string(const str& text) {
    std::string_view v = text.view();
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // "</script>" inside the string would end the script element.
        case '<': out += "\\x3c"; break;
        default: out += c;
        }
    }
    return str::from(out);
}

str join_html_rows(const std::map<str, str>& rows, bool wrap) {
    str out;
    // The key only decides the order; it does not appear in the output.
    for (const auto& [key, row] : rows) {
        if (wrap) out += "<tr>";
        out += row;
        out += wrap ? "</tr>\r\n" : "\r\n";
    }
    return out;
}
