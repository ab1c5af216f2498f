// The CSV readers and the escaping functions on any text: every record and
// field is a part of its input's bytes and the loops end; a quoted field
// reads back as written; escaped HTML and script strings hold no byte that
// could open markup or end the string.
#include <cstddef>
#include <cstdint>

#include "core/csv_records.h"
#include "core/html_text.h"
#include "webpages/value_references.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, (int)size);
    char sep = size > 0 && (data[0] & 1) ? ';' : '\t';
    str rest = text;
    int records = 0;
    while (!rest.empty()) {
        int before = rest.length();
        str line = csv_next_line(rest);
        if (rest.length() >= before || line.length() > before) __builtin_trap();
        if (++records > (int)size + 1) __builtin_trap();
        int fields = 0, length = line.length();
        while (!line.empty()) {
            int had = line.length();
            str field = csv_next_field(line, sep);
            if (line.length() >= had || field.length() > had) __builtin_trap();
            if (++fields > length + 1) __builtin_trap();
        }
    }
    str quoted = csv_quote(text, sep);
    str back = csv_next_field(quoted, sep);
    if (back != text || !quoted.empty()) __builtin_trap();
    str html = html_escape(text);
    if (html.contains('<') && html.find("<br>") < 0) __builtin_trap();
    for (str h = html; !h.empty();) {
        int at = h.find("<");
        if (at < 0) break;
        if (h.substr(at, 5) != "<br>\n") __builtin_trap();
        h = h.substr(at + 5);
    }
    str attribute = html_attribute_escape(text);
    if (attribute.contains('"') || attribute.contains('<') || attribute.contains('\'')) __builtin_trap();
    str js = escape_js_string(text);
    if (js.contains('\n') || js.contains('\r') || js.contains('<')) __builtin_trap();
    str octal = js_octal_escape(text);
    if (octal.contains('"') || octal.contains('\n') || octal.contains('<')) __builtin_trap();
    return 0;
}
