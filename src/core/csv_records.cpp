/*
 * Splits CSV text into records and records into fields, and quotes fields for writing. A caller
 * takes a record with csv_next_line, then empties it with csv_next_field; both shorten their
 * argument, so the text left over is the only reading position. The quoting rules of both readers
 * must agree with csv_quote, or written fields would not read back unchanged.
 */
#include "core/csv_records.h"

#include <string>
#include <string_view>

namespace {

// The view with CR and LF cut from both ends.
std::string_view without_line_ends(std::string_view v) {
    size_t b = 0, e = v.size();
    while (b < e && (v[b] == '\r' || v[b] == '\n')) b++;
    while (e > b && (v[e - 1] == '\r' || v[e - 1] == '\n')) e--;
    return v.substr(b, e - b);
}

}  // namespace

str csv_next_line(str& text) {
    std::string_view v = text.view();
    bool quoted = false;
    size_t end = v.size();
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        if (c == '"') {
            if (i + 1 < v.size() && v[i + 1] == '"') {
                // Steps over both quotes of the pair, so an LF later in the same quoted field
                // still counts as quoted.
                i++;
                continue;
            }
            quoted = !quoted;
        } else if (c == '\n' && !quoted) {
            end = i;
            break;
        }
    }
    std::string_view record = without_line_ends(v.substr(0, end));
    size_t offset = size_t(record.data() - v.data());
    // Copied out before text is reassigned, because record and v point into the old text.
    str result = text.substr((int)offset, (int)record.size());
    text = end < v.size() ? text.substr((int)end + 1) : str();
    return result;
}

str csv_next_field(str& record, char separator) {
    std::string_view v = record.view();
    if (v.empty()) return str();
    if (v[0] != '"') {
        size_t sep = v.find(separator);
        if (sep == std::string_view::npos) {
            str field = record;
            record = str();
            return field;
        }
        // An empty inner field works too: ",b" gives an empty field and leaves "b".
        str field = record.left((int)sep);
        record = record.substr((int)sep + 1);
        return field;
    }
    std::string value;
    size_t i = 1;
    bool closed = false;
    while (i < v.size()) {
        if (v[i] == '"') {
            if (i + 1 < v.size() && v[i + 1] == '"') {
                value += '"';
                i += 2;
                continue;
            }
            closed = true;
            i++;
            break;
        }
        // A run without quotes goes in at once.
        size_t q = v.find('"', i);
        if (q == std::string_view::npos) q = v.size();
        value.append(v.substr(i, q - i));
        i = q;
    }
    if (!closed) {
        record = str();
        return str::from(value);
    }
    // The search starts behind the closing quote, so separators inside the quotes don't count:
    // "a,b"x,c gives a,b and leaves c.
    size_t sep = v.find(separator, i);
    record = sep == std::string_view::npos ? str() : record.substr((int)sep + 1);
    return str::from(value);
}

str csv_quote(const str& field, char separator) {
    std::string_view v = field.view();
    bool needed = false;
    for (char c : v) {
        if (c == separator || c == '"' || c == '\r' || c == '\n') {
            needed = true;
            break;
        }
    }
    if (!needed) return field;
    std::string out;
    out.reserve(v.size() + 2);
    out += '"';
    for (char c : v) {
        // The field a"b is written as "a""b", which csv_next_field turns back into a"b.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return str::from(out);
}
