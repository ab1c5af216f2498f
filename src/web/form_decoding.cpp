/*
 * Turns submitted form text into a map of fields and finds the separator of CSV texts. A query or
 * URL-encoded text is scanned once from left to right, and its pairs are stored through
 * set_form_value. A multipart body is cut at its boundary, each part's header is searched for the
 * field name, and the value goes straight into the map, so names keep their case there.
 * parse_multipart_form_data then hands that map to the request's form handler. The helpers return
 * views into the text they were given, which must outlive them.
 */
#include "web/form_decoding.h"

#include <string>
#include <string_view>

#include "core/log.h"
#include "core/url_text.h"
#include "web/http_request.h"
#include "web/form_values.h"

namespace {

str to_str(std::string_view v) { return str(v.data(), (int)v.size()); }

}  // namespace

void parse_query_string(const str& text, std::map<str, str>& fields) {
    // Built once on the first call and only read afterwards; it is indexed by the unsigned byte
    // value.
    static const struct table {
        bool marks[256] = {};
        table() {
            for (unsigned char c : {'+', '&', '?', '=', '%'}) marks[c] = true;
        }
    } special_table;
    const bool* special = special_table.marks;
    std::string_view whole = text.view();
    const char* p = whole.data();
    size_t n = whole.size();
    std::string name, value;
    value.reserve(64);
    // Both buffers are emptied even when the pair is dropped, so a bare word does not leak into
    // the next pair: "a&b=1" stores only b.
    auto store = [&]() {
        if (!name.empty()) set_form_value(fields, str(name.data(), (int)name.size()), str(value.data(), (int)value.size()));
        name.clear();
        value.clear();
    };
    size_t i = 0;
    while (i < n) {
        // A run of plain characters goes over in one piece.
        size_t run = i;
        while (run < n && !special[(unsigned char)p[run]]) run++;
        if (run > i) {
            value.append(p + i, run - i);
            i = run;
            // The run may have reached the end of the text; there is no special character left to
            // read then.
            if (i >= n) break;
        }
        char c = p[i];
        if (c == '+') {
            value += ' ';
            i++;
        } else if (c == '&' || c == '?') {
            store();
            i++;
        } else if (c == '=') {
            // Text is collected in value until its role is known. In "a=1" value holds "a" here;
            // it moves to name, and value starts again empty for the "1".
            name.swap(value);
            value.clear();
            i++;
        } else if (i + 2 < n) {   // '%' with two characters after it
            // The decoded byte is appended without being looked at again, so "%26" puts an "&"
            // into the value instead of ending the pair. In "a=%41" the test is 4 < 5 and gives
            // "A"; in "a=%4" it is 4 < 4, and the "%" stays as text.
            value += (char)decode_hex_pair((unsigned char)p[i + 1], (unsigned char)p[i + 2]);
            i += 3;
        } else {                  // a '%' among the last two characters stays
            value += '%';
            i++;
        }
    }
    // The last pair has no "&" behind it and is stored here.
    store();
}

namespace {

std::string_view trim_view(std::string_view v, std::string_view set) {
    size_t a = v.find_first_not_of(set);
    // Text made up only of trimmed characters gives an empty view; substr would throw on npos.
    if (a == std::string_view::npos) return std::string_view();
    size_t b = v.find_last_not_of(set);
    return v.substr(a, b - a + 1);
}

// The value of a name in "a=1; name="x"" (split at ';' outside quotes,
// names without case, blanks trimmed, a quoted value unquoted).
std::string_view parameter_value(std::string_view list, std::string_view wanted) {
    // The first match wins. For "name" the list name="a;b"; filename="x" gives a;b, because the
    // semicolon inside the quotes does not end the item. The end position is stepped over each
    // time, so the loop also ends after an empty last item.
    size_t i = 0;
    while (i <= list.size()) {
        size_t end = i;
        bool quoted = false;
        while (end < list.size() && (quoted || list[end] != ';')) {
            if (list[end] == '"') quoted = !quoted;
            end++;
        }
        std::string_view item = list.substr(i, end - i);
        size_t eq = item.find('=');
        if (eq != std::string_view::npos && equal_nocase(trim_view(item.substr(0, eq), " \t"), wanted)) {
            std::string_view v = trim_view(item.substr(eq + 1), " \t");
            // The length test keeps a single quote character from being taken as both the opening
            // and the closing one.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
        i = end + 1;
    }
    return std::string_view();
}

// The value of a header line of the part's header (name without case).
std::string_view part_header_value(std::string_view header, std::string_view wanted) {
    // Lines may end in CR LF or in LF alone. A missing header and an empty one both give an empty
    // view.
    size_t i = 0;
    while (i < header.size()) {
        size_t end = header.find('\n', i);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(i, end - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && equal_nocase(trim_view(line.substr(0, colon), " \t"), wanted))
            return trim_view(line.substr(colon + 1), " \t");
        i = end + 1;
    }
    return std::string_view();
}

}  // namespace

bool decode_multipart_fields(const str& body_text, const str& boundary_text, std::map<str, str>& fields) {
    std::string body = body_text.to_string(), boundary = boundary_text.to_string();
    std::string end_mark = "\r\n--" + boundary + "--";
    // The search comes before any field is stored, so a body cut off in transit leaves the map
    // untouched.
    size_t end = body.find(end_mark);
    if (end == std::string::npos) {
        log_web(3, str::format("multipart/form-data: Could not find end %s in body", boundary_text));
        return false;
    }
    // A view into body, which must therefore stay unchanged until the loop is done. The end mark
    // lies outside it.
    std::string_view text(body.data(), end);
    size_t first = text.find("--" + boundary);
    // Skips anything before the first boundary, then "--", the boundary and its CR LF: with
    // boundary "X" at position 0 that is 0 + 2 + 1 + 2 = 5 bytes. The minimum keeps the cut inside
    // a text that ends earlier.
    if (first == std::string_view::npos) text = std::string_view();
    else text.remove_prefix(std::min(text.size(), first + 2 + boundary.size() + 2));
    std::string mark = "\r\n--" + boundary;
    while (!text.empty()) {
        // Without a further mark the part runs to the end of the text and the loop stops after it.
        size_t next = text.find(mark);
        std::string_view part = text.substr(0, next);
        text = next == std::string_view::npos ? std::string_view() : text.substr(next + mark.size());
        // The header runs from the first non-blank byte to its blank line.
        size_t start = part.find_first_not_of("\r\n");
        if (start == std::string_view::npos) continue;
        part.remove_prefix(start);
        size_t blank = part.find("\r\n\r\n");
        if (blank == std::string_view::npos) continue;
        // The header keeps the CR LF of its last line; the value starts behind the whole blank
        // line, four bytes on.
        std::string_view header = part.substr(0, blank + 2);
        std::string_view value = part.substr(blank + 4);
        std::string_view disposition = part_header_value(header, "content-disposition");
        size_t semi = disposition.find(';');
        std::string_view params = semi == std::string_view::npos ? std::string_view() : disposition.substr(semi + 1);
        std::string_view name = parameter_value(params, "name");
        // A part without a field name has no key to be stored under and is skipped.
        if (name.empty()) continue;
        std::string_view trimmed = trim_view(value, " \t");
        if (trimmed.size() != value.size())
            log_web(6, str::format("Removing whitespace in \"%s\" (field name %s)", to_str(value), to_str(name)));
        // Only blanks and TABs were trimmed, so line ends around the value stay, unlike in
        // set_form_value. A later part of the same name replaces the earlier one.
        fields[to_str(name)] = to_str(trimmed);
    }
    return true;
}

void parse_multipart_form_data(http_request& request, const str& request_text, const str& body,
                               const str& boundary) {
    std::map<str, str> fields;
    // On a missing end mark the form handler is not called; the log line has already been written.
    if (!decode_multipart_fields(body, boundary, fields)) return;
    request.handle_form(request_text, fields);
}

char detect_csv_separator(const str& text) {
    int n = text.length();
    // Without a leading quote the first separator in the first line decides: "a;b,c" gives ";". A
    // line without one falls back to ";".
    if (n == 0 || text.at(0) != '"') {
        for (int i = 0; i < n; i++) {
            unsigned c = text.at(i);
            if (c == '\n') break;
            if (c == ',' || c == '\t' || c == ';') return (char)c;
        }
        return ';';
    }
    // The end of the leading quoted field: a character behind a quote that
    // is not itself behind a backslash.
    for (int i = 2; i < n; i++) {
        // In "a,b";c the comma is passed over, as no quote stands before it; the character behind
        // the closing quote is ";", which is returned. Starting at 2 allows looking back two
        // characters and also covers an empty quoted field.
        unsigned c = text.at(i);
        if (text.at(i - 1) == '"' && text.at(i - 2) != '\\') {
            if (c == ',' || c == '\t' || c == ';') return (char)c;
            return ';';
        }
        if (c == '\n') return ';';
    }
    return ';';
}
