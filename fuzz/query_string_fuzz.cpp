// The URL decoders on any text: query strings and form bodies into fields,
// the same text into lines, and the round trip of url_encode through
// parse_query_string (a value encoded and parsed comes back without the
// blanks around it), plus the CSV separator and the Basic credentials.
#include <cstddef>
#include <cstdint>
#include <map>

#include "web/authentication.h"
#include "web/form_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, (int)size);
    std::map<str, str> fields;
    parse_query_string(text, fields);
    for (auto& kv : fields) {
        if (kv.first.empty()) __builtin_trap();
        if (kv.first.to_lower() != kv.first) __builtin_trap();
    }
    str lines = url_decode_to_lines(text);
    if (lines.length() > text.length()) __builtin_trap();
    std::map<str, str> back;
    parse_query_string(str("v=") + url_encode(text), back);
    if (back[str("v")] != text.trim(str(" \t\r\n"))) __builtin_trap();
    char sep = detect_csv_separator(text);
    if (sep != ',' && sep != '\t' && sep != ';') __builtin_trap();
    read_basic_credentials(str("Basic ") + text);
    read_basic_credentials(text);
    return 0;
}
