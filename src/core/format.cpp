// The formatter of the exchange (str::format), the decimal and hex text of
// numbers, and the field helpers for blocks of "Name: value" header lines.
//
// str::format is called on every log line and message: it collects its
// output in a stack area and builds the result with one allocation from the
// pool for short texts; it makes no system calls and keeps no state.
#include <string.h>

#include <string_view>

#include "core/str.h"

namespace {

// Output collector: a stack area, spilled into a str when it fills.
class out_buffer {
public:
    void put(char c) {
        if (used == sizeof area) flush();
        area[used++] = c;
    }
    void put(const char* p, int n) {
        if (n <= 0) return;
        if (used + n > (int)sizeof area) {
            flush();
            if (n > (int)sizeof area) {
                result.append(p, n);
                return;
            }
        }
        memcpy(area + used, p, (size_t)n);
        used += n;
    }
    void put(const str& s) {
        flush();
        result += s;
    }
    void put_repeat(char c, int n) {
        for (int i = 0; i < n; i++) put(c);
    }
    str finish() {
        if (result.empty()) return used > 0 ? str(area, used) : str();
        flush();
        return result;
    }

private:
    void flush() {
        if (used > 0) result.append(area, used);
        used = 0;
    }
    char area[256];
    int used = 0;
    str result;
};

// Decimal text of a magnitude with a minimum digit count: m from 2 to 10
// pads with zeros to m digits, m of 0 or 1 or above 10 pads nothing. The
// text goes to the end of buf; returns its start.
char* decimal_digits(unsigned long long v, int m, char* buf_end) {
    char* p = buf_end;
    int digits = 0;
    do {
        *--p = (char)('0' + v % 10);
        v /= 10;
        digits++;
    } while (v != 0);
    if (m >= 2 && m <= 10)
        while (digits < m) {
            *--p = '0';
            digits++;
        }
    return p;
}

// Signed decimal text; the sign counts toward the minimum.
int signed_decimal(long long v, int m, char* out) {
    char buf[32];
    char* end = buf + sizeof buf;
    char* p;
    if (v < 0) {
        p = decimal_digits(0ull - (unsigned long long)v, m - 1, end);
        *--p = '-';
    } else {
        p = decimal_digits((unsigned long long)v, m, end);
    }
    int n = (int)(end - p);
    memcpy(out, p, (size_t)n);
    return n;
}

int unsigned_decimal(unsigned long long v, int m, char* out) {
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = decimal_digits(v, m, end);
    int n = (int)(end - p);
    memcpy(out, p, (size_t)n);
    return n;
}

const char hex_lower[] = "0123456789abcdef";
const char hex_upper[] = "0123456789ABCDEF";

// Upper-case hex text of a value, padded or cut as hex_text describes.
int hex_digits(unsigned value, int digits, char* out) {
    char buf[16];
    int n = 0;
    char* end = buf + 8;
    char* p = end;
    do {
        *--p = hex_upper[value & 15];
        value >>= 4;
    } while (value != 0);
    n = (int)(end - p);
    if (digits <= 0) {
        memcpy(out, p, (size_t)n);
        return n;
    }
    // The last `digits` characters of "00000000" followed by the text.
    int total = 8 + n;
    int take = digits < total ? digits : total;
    for (int i = 0; i < take; i++) {
        int idx = total - take + i;   // index into "00000000" + text
        out[i] = idx < 8 ? '0' : p[idx - 8];
    }
    return take;
}

void put_hex_bytes(out_buffer& out, const str_fmt_arg& a, bool upper) {
    const char* digits = upper ? hex_upper : hex_lower;
    if (a.kind == str_fmt_arg::k_str) {
        if (a.s == nullptr) return;
        const str& s = *a.s;
        for (int i = 0; i < s.length(); i++) {
            unsigned b = s.at(i);
            out.put(digits[b >> 4]);
            out.put(digits[b & 15]);
        }
    } else if (a.kind == str_fmt_arg::k_cstr && a.cs != nullptr) {
        for (const char* p = a.cs; *p; p++) {
            unsigned b = (unsigned char)*p;
            out.put(digits[b >> 4]);
            out.put(digits[b & 15]);
        }
    }
}

// Bytes of a str argument. The string kinds are interchangeable for s and S:
// either prints the text it is given.
void put_text(out_buffer& out, const str_fmt_arg& a) {
    if (a.kind == str_fmt_arg::k_str) {
        if (a.s == nullptr) return;
        const str& s = *a.s;
        int n = s.length();
        if (n == 0) return;
        if (n > 64) {
            out.put(s);   // long texts are appended in one piece
        } else {
            for (int i = 0; i < n; i++) out.put((char)s.at(i));
        }
    } else if (a.kind == str_fmt_arg::k_cstr) {
        if (a.cs != nullptr) out.put(a.cs, (int)strlen(a.cs));
    }
}

bool is_number(const str_fmt_arg& a) { return a.kind == str_fmt_arg::k_int || a.kind == str_fmt_arg::k_uint; }

}  // namespace

// Conversions: d u c x s S h H and %%. Only d uses the zero flag and the
// width. An argument of the wrong kind is consumed and prints nothing; a
// conversion without an argument left prints nothing; an unknown conversion
// takes no argument.
str str::format_args(const char* fmt, const str_fmt_arg* args, int nargs) {
    if (fmt == nullptr) return str();
    out_buffer out;
    int next = 0;
    const char* p = fmt;
    while (*p) {
        const char* run = p;
        while (*p && *p != '%') p++;
        out.put(run, (int)(p - run));
        if (*p == 0) break;
        p++;   // past "%"
        bool zero = *p == '0';
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            if (width < 100000) width = width * 10 + (*p - '0');
            p++;
        }
        char conv = *p;
        if (conv == 0) break;   // a trailing "%" (with digits) writes nothing
        p++;
        const str_fmt_arg* a = nullptr;
        switch (conv) {
        case 'd': case 'u': case 'c': case 'x': case 's': case 'S': case 'h': case 'H':
            if (next < nargs && args != nullptr) a = &args[next];
            next++;
            break;
        default:
            break;
        }
        char num[40];
        int n;
        switch (conv) {
        case 'd':
            if (a == nullptr || !is_number(*a)) break;
            if (a->kind == str_fmt_arg::k_uint)
                n = unsigned_decimal((unsigned long long)a->i, zero ? width : 0, num);
            else
                n = signed_decimal(a->i, zero ? width : 0, num);
            if (!zero && n < width) out.put_repeat(' ', width - n);
            out.put(num, n);
            break;
        case 'u':
            if (a == nullptr || !is_number(*a)) break;
            if (a->kind == str_fmt_arg::k_int && a->i < 0 && a->i >= -2147483648LL)
                n = unsigned_decimal((unsigned)(int)a->i, 0, num);   // a 32-bit int read as unsigned
            else
                n = unsigned_decimal((unsigned long long)a->i, 0, num);
            out.put(num, n);
            break;
        case 'c':
            if (a == nullptr || !is_number(*a)) break;
            out.put((char)(a->i & 0xFF));
            break;
        case 'x':
            if (a == nullptr || !is_number(*a)) break;
            n = hex_digits((unsigned)(a->i & 0xFFFF), 4, num);
            out.put(num, n);
            break;
        case 's':
        case 'S':
            if (a != nullptr) put_text(out, *a);
            break;
        case 'h':
        case 'H':
            if (a != nullptr) put_hex_bytes(out, *a, conv == 'H');
            break;
        case '%':
            out.put('%');
            break;
        default:
            break;   // unknown: the byte is dropped, no argument taken
        }
    }
    return out.finish();
}

str::str(int value, int min_digits) : str() {
    char buf[32];
    int n = signed_decimal(value, min_digits, buf);
    append(buf, n);
}

str::str(unsigned value, int min_digits) : str() {
    char buf[32];
    int n = unsigned_decimal(value, min_digits, buf);
    append(buf, n);
}

str decimal(int64_t value) {
    char buf[32];
    int n = signed_decimal(value, 0, buf);
    return str(buf, n);
}

str hex_text(unsigned value, int digits) {
    char buf[32];
    int n = hex_digits(value, digits, buf);
    return str(buf, n);
}

// --- header fields ---------------------------------------------------------------

namespace {

// The lines of a header block are read as plain bytes: the block may hold
// a dozen lines and is searched once per header asked for, and a str per
// line (its text, its first word, the trimmed word, the rest) would join
// and leave the block's buffer four times a line. The rules are those of
// str::line_start and str::line_end with folding, str::word and str::trim.

// Word 0 of a line: separators skipped, then up to a separator or a line end.
std::string_view first_word_of(std::string_view line, char sep) {
    size_t p = 0, n = line.size();
    while (p < n && line[p] == sep) p++;
    size_t q = p;
    while (q < n && line[q] != sep && line[q] != '\r' && line[q] != '\n') q++;
    return line.substr(p, q - p);
}

std::string_view trim_set(std::string_view v, std::string_view set) {
    if (set.empty()) return v;
    size_t p = 0, e = v.size();
    while (p < e && set.find(v[p]) != std::string_view::npos) p++;
    while (e > p && set.find(v[e - 1]) != std::string_view::npos) e--;
    return v.substr(p, e - p);
}

// Offset (from the start of s) at which line 1 of s begins, with folding.
int next_line_offset(const str& s) { return s.line_start(1, true) - s.buffer_start(); }
// Length of the text of line 0 of s, without its line end, with folding.
int first_line_length(const str& s) { return s.line_end(0, true) - s.buffer_start(); }

bool name_matches(const str& field, const str& name, const str& compact) {
    return field.equals_nocase(name) || (!compact.empty() && field.equals_nocase(compact));
}

// Offset of word 0 (with the separator) within line, and its length.
void first_word(const str& line, char sep, int& pos, int& len) {
    int n = line.length();
    int i = 0;
    while (i < n && line.at(i) == (byte)sep) i++;
    pos = i;
    while (i < n && line.at(i) != (byte)sep && line.at(i) != '\r' && line.at(i) != '\n') i++;
    len = i - pos;
}

// The line by line walk with str slices, for blocks too large to copy.
str find_header_line_in_slices(const str& block, const str& name, const str& compact, char sep, const str& trim) {
    str rest = block;
    while (!rest.empty()) {
        str line = rest.left(first_line_length(rest));
        if (name_matches(line.word(0, sep).trim(trim), name, compact)) return line;
        int next = next_line_offset(rest);
        if (next <= 0 || next >= rest.length()) break;
        rest = rest.substr(next);
    }
    return str();
}

}  // namespace

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// Blocks up to this size are searched in a copy of their bytes.
static const int header_copy_limit = 8192;

str find_header_line(const str& block, const str& name, const str& compact, char sep, const str& trim) {
    if (block.length() > header_copy_limit) return find_header_line_in_slices(block, name, compact, sep, trim);
    // A copy, not a view: viewing would mark the block's buffer exposed for
    // good, and a slice of it kept for long could then never be compacted.
    std::string bytes = block.to_string();
    std::string name_bytes = name.to_string(), compact_bytes = compact.to_string(), set_bytes = trim.to_string();
    std::string_view all = bytes, want = name_bytes, want_compact = compact_bytes, set = set_bytes;
    size_t off = 0;
    while (off < all.size()) {
        std::string_view rest = all.substr(off);
        size_t next = line_start_at(rest, 1, true);
        size_t len = next;
        while (len > 0 && (rest[len - 1] == '\r' || rest[len - 1] == '\n')) len--;
        std::string_view field = trim_set(first_word_of(rest.substr(0, len), sep), set);
        if (equal_nocase(field, want) || (!want_compact.empty() && equal_nocase(field, want_compact)))
            return block.substr((int)off, (int)len);
        if (next == 0 || next >= rest.size()) break;
        off += next;
    }
    return str();
}

str get_header_field_compact(const str& block, const str& name, const str& compact, char sep, const str& trim) {
    str line = find_header_line(block, name, compact, sep, trim);
    if (line.empty()) return str();
    int pos, len;
    first_word(line, sep, pos, len);
    return line.substr(pos + len + 1).trim(trim);
}

str get_header_field(const str& block, const str& name, char sep, const str& trim) {
    return get_header_field_compact(block, name, str(), sep, trim);
}

// CR, LF and NUL never reach a header: they would end the line early and let
// the value inject fields of its own.
static str header_safe(const str& value) {
    str v = value;
    for (int i = 0; i < v.length(); i++) {
        unsigned c = v.at(i);
        if (c == '\r' || c == '\n' || c == 0) v.set_at(i, ' ');
    }
    return v;
}

str set_header_field(const str& block, const str& name, const str& compact, const str& value, char sep,
                     const str& spacing) {
    str safe_value = header_safe(value);
    str sep_text(sep, 1);
    int offset = 0;   // start of the current line within block
    while (offset < block.length()) {
        str rest = block.substr(offset);
        int line_len = first_line_length(rest);
        if (line_len <= 0) break;   // the empty line that ends the header
        str line = rest.left(line_len);
        int pos, len;
        first_word(line, sep, pos, len);
        str field = line.substr(pos, len);
        if (name_matches(field.trim(str::lws), name, compact)) {
            int next = next_line_offset(rest);
            if (next <= 0) next = rest.length();
            return block.left(offset) + field + sep_text + spacing + safe_value + str::crlf + rest.substr(next);
        }
        int next = next_line_offset(rest);
        if (next <= 0 || next >= rest.length()) {
            offset = block.length();
            break;
        }
        offset += next;
    }
    str new_line = name + sep_text + spacing + safe_value + str::crlf;
    if (offset >= block.length()) {
        // At the end of the block; a last line without its line end gets one
        // first, or the new field would run on into it.
        int n = block.length();
        if (n > 0 && block.at(n - 1) != '\n' && block.at(n - 1) != '\r') return block + str::crlf + new_line;
        return block + new_line;
    }
    return block.left(offset) + new_line + block.substr(offset);
}
