/*
 * Three of these helpers work only on their arguments and the fourth reads a call record; none
 * calls another, so each can be changed alone.
 */
#include "admin/text_helpers.h"

#include "config/table.h"
#include "core/file.h"

#include <cstdlib>
#include <string>

bool append_to_named_file(const str& path, const str& text) {
    str name = path.trim(str(" \t\r\n"));
    if (name.empty()) return false;
    return append_file(text, name);
}

str format_name_with_detail(const str& text, const str& detail) {
    return detail.empty() ? text : str::format("%s (%s)", text, detail);
}

str escape_single_quotes(const str& text) {
    std::string out;
    out.reserve((size_t)text.length() + 8);
    for (int i = 0; i < text.length(); i++) {
        unsigned char c = text.at(i);
        if (c == '\r') continue;
        if (c == '\'' || c == '\\' || c == '\n') out.push_back('\\');
        // The backslash is already out, so a line feed ends up as two characters: it's followed by
        // CR LF becomes it\'s\n on one line.
        out.push_back(c == '\n' ? 'n' : (char)c);
    }
    return str(out.data(), (int)out.size());
}

void get_cdr_times(int record, str& start, str& duration) {
    start = cdrt.get(record, str("s"));
    if (start.empty()) return;
    str connect = cdrt.get(record, str("c"));
    if (connect.empty()) return;
    unsigned long long e = strtoull(cdrt.get(record, str("e")).to_string().c_str(), nullptr, 10);
    unsigned long long c = strtoull(connect.to_string().c_str(), nullptr, 10);
    // Both columns are decimal text: e "1700" and c "1640" give "60".
    std::string d = std::to_string(e - c);
    duration = str(d.data(), (int)d.size());
}
