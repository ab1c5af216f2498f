#include "core/url_text.h"

#include <string>

namespace {

unsigned hex_value(unsigned c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 32;
}

}  // namespace

unsigned char decode_hex_pair(unsigned high, unsigned low) {
    return (unsigned char)((hex_value(high) * 16 + hex_value(low)) & 0xff);
}

str url_decode_to_lines(const str& text) {
    std::string in = text.to_string(), out;
    out.reserve(in.size());
    size_t n = in.size();
    for (size_t i = 0; i < n; i++) {
        char c = in[i];
        if (c == '+') out += ' ';
        else if (c == '&') out += '\n';
        else if (c == '=') out += ':';
        else if (c == '%' && i + 2 < n) {
            out += (char)decode_hex_pair((unsigned char)in[i + 1], (unsigned char)in[i + 2]);
            i += 2;
        } else out += c;
    }
    return str(out.data(), (int)out.size());
}

str url_encode(const str& text) {
    static const char digits[] = "0123456789abcdef";
    std::string in = text.to_string(), out;
    out.reserve(in.size() * 3);
    for (unsigned char c : in) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-') {
            out += (char)c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return str(out.data(), (int)out.size());
}
