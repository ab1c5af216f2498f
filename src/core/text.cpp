/*
 * Cuts messages out of a byte stream and converts texts between formats: Base64, hex, numbers as
 * bytes, word lists, folded lines, character references and UCS-2. Framing runs in steps: leading
 * blanks are skipped, the blank line ending the header is found, and the Content-Length value
 * tells how many body bytes must follow. The converters walk their input once from the front and
 * build a new text. No function keeps state between calls, so the results depend on the arguments
 * alone. Bad input is mostly answered with an empty text or by skipping the bad bytes, so callers
 * who need to tell the cases apart must check first.
 */
#include "core/text.h"

#include <stdio.h>

#include <string>

#include "core/log.h"

// Results are collected in a std::string (served by the same pool) and made
// into one str at the end; inputs are read with at(), which never exposes or
// pins the input's buffer.
static str to_str(const std::string& s) { return str(s.data(), (int)s.size()); }

// --- message framing --------------------------------------------------------

int skip_leading_blanks(const str& text) {
    int n = text.length();
    int i = 0;
    while (i < n) {
        unsigned c = text.at(i);
        // Zero bytes count as blanks here, so zeros as well as empty lines between two messages
        // are passed over.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0) break;
        i++;
    }
    return i;
}

int find_message_header_end(const str& text) {
    // The first of the three ends wins; each is searched for with str::find
    // (a byte search over the buffer) rather than byte by byte with at().
    int skip = skip_leading_blanks(text);
    // The blanks must be cut off before the search, or empty lines ahead of a message would be
    // taken for the end of its header.
    str rest = skip == 0 ? text : text.substr(skip);
    int end = 0, first = -1;
    struct {
        const char* mark;
        int length;
    } const ends[] = {{"\r\n\r\n", 4}, {"\r\r", 2}, {"\n\n", 2}};
    for (const auto& e : ends) {
        int at = rest.find(e.mark);
        // The earliest mark counts, not the first in the table: in "a\n\nb\r\n\r\n" the match at 4
        // gives way to the one at 1, and the result is 3.
        if (at >= 0 && (first < 0 || at < first)) {
            first = at;
            end = skip + at + e.length;
        }
    }
    // The offset counts from the start of the text, blanks included, and points just behind the
    // empty line. For "\r\nA: b\r\n\r\nxy" it is 2 + 4 + 4 = 10, where "xy" begins; 0 means that
    // no end was found.
    return end;
}

str get_message_header(const str& text) {
    int h = find_message_header_end(text);
    if (h == 0) return str();
    // The end offset includes the leading blanks, so they are subtracted to get the length. The
    // header keeps its closing empty line.
    int s = skip_leading_blanks(text);
    return text.substr(s, h - s);
}

str get_message_body(const str& text) {
    int h = find_message_header_end(text);
    // An empty result can mean an unfinished header as well as a message without a body.
    if (h == 0) return str();
    return text.substr(h);
}

// The Content-Length value read like str::to_int (blanks and tabs, "+", "-",
// digits up to the first non-digit; 0 without digits), but without wrapping:
// any magnitude above the limit is reported as such, so that a huge value
// cannot wrap around to a small one and shift the message boundary.
static bool content_length_value(const str& v, int& out) {
    int n = v.length();
    int i = 0;
    while (i < n && (v.at(i) == ' ' || v.at(i) == '\t')) i++;
    if (i < n && v.at(i) == '+') i++;
    bool negative = false;
    if (i < n && v.at(i) == '-') {
        negative = true;
        i++;
    }
    long long value = 0;
    for (; i < n && v.at(i) >= '0' && v.at(i) <= '9'; i++) {
        value = value * 10 + (v.at(i) - '0');
        // Testing after every digit ends the loop as soon as the limit is passed, so a long row of
        // digits never gets to wrap. The limit itself is still accepted.
        if (value > max_content_length) return false;
    }
    // "-0" is read as 0, while "-5" is refused.
    if (negative && value != 0) return false;
    out = (int)value;
    return true;
}

// The Content-Length header of SIP and HTTP framing, long and compact name.
static const str content_length_name("Content-Length");
static const str content_length_compact("l");

frame_result frame_message(const str& buffer, str& message, int& consumed) {
    message = str();
    int skip = skip_leading_blanks(buffer);
    // Until a message is complete, only the leading blanks are reported as consumed. The caller
    // can drop those and must keep the rest for the next attempt.
    consumed = skip;
    str rest = buffer.substr(skip);
    int h = find_message_header_end(rest);
    if (h == 0) return frame_incomplete;
    str header = rest.left(h);
    str value = get_header_field_compact(header, content_length_name, content_length_compact, ':', str::lws);
    int body = 0;
    // An empty value reads as 0, and the message then ends with its header.
    if (!content_length_value(value, body)) return frame_malformed;
    // With a 40-byte header, a length of 10 and 45 bytes present, 5 is less than 10, so more input
    // is needed.
    if (rest.length() - h < body) return frame_incomplete;
    message = rest.left(h + body);
    // Bytes behind this point belong to the next message and stay with the caller. With 2 leading
    // blanks, a 40-byte header and 10 body bytes it is 52.
    consumed = skip + h + body;
    return frame_complete;
}

str get_complete_message(const str& buffer) {
    str message;
    int consumed = 0;
    // The result code is dropped, so incomplete and malformed input both give an empty text;
    // frame_message tells them apart.
    frame_message(buffer, message, consumed);
    return message;
}

// --- Base64 ----------------------------------------------------------------------

static const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

str base64_encode(const str& data, int groups_per_line) {
    int n = data.length();
    if (n == 0) return str();
    std::string out;
    int groups = (n + 2) / 3;
    // A last line that is exactly full makes this two bytes larger than needed, because no line
    // end follows it.
    out.reserve((size_t)groups * 4 + (groups_per_line > 0 ? (size_t)(groups / groups_per_line) * 2 : 0));
    int on_line = 0;
    for (int i = 0; i < n; i += 3) {
        // The line end is written before the next group and not after a full line, so the result
        // never ends in one. With 19 groups per line, lines are 76 characters long; 0 or less
        // gives a single line.
        if (groups_per_line > 0 && on_line == groups_per_line) {
            out += "\r\n";
            on_line = 0;
        }
        unsigned b0 = data.at(i);
        // Bytes missing from the last group count as 0, and "=" takes the place of the characters
        // that carry none of the data: "M" becomes "TQ==".
        unsigned b1 = i + 1 < n ? data.at(i + 1) : 0;
        unsigned b2 = i + 2 < n ? data.at(i + 2) : 0;
        unsigned v = (b0 << 16) | (b1 << 8) | b2;
        out += base64_alphabet[(v >> 18) & 63];
        out += base64_alphabet[(v >> 12) & 63];
        out += i + 1 < n ? base64_alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? base64_alphabet[v & 63] : '=';
        on_line++;
    }
    return to_str(out);
}

static int base64_value(unsigned c) {
    if (c >= 'A' && c <= 'Z') return (int)(c - 'A');
    if (c >= 'a' && c <= 'z') return (int)(c - 'a') + 26;
    if (c >= '0' && c <= '9') return (int)(c - '0') + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

str base64_decode(const str& text) {
    int n = text.length();
    std::string out;
    out.reserve((size_t)n / 4 * 3 + 3);
    unsigned acc = 0;
    int have = 0;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == '=') break;
        int v = base64_value(c);
        // Characters outside the alphabet, such as line ends, are skipped without disturbing the
        // group; the first "=" ends the data.
        if (v < 0) continue;
        acc = (acc << 6) | (unsigned)v;
        if (++have == 4) {
            out += (char)(acc >> 16);
            out += (char)(acc >> 8);
            out += (char)acc;
            acc = 0;
            have = 0;
        }
    }
    // Two characters left over carry 12 bits, one byte and 4 spare bits: "TQ" gives 19 * 64 + 16 =
    // 1232, and 1232 >> 4 is 77, "M". Three carry two bytes and 2 spare bits. A single one holds
    // less than a byte and is dropped.
    if (have == 2) {
        out += (char)(acc >> 4);
    } else if (have == 3) {
        out += (char)(acc >> 10);
        out += (char)(acc >> 2);
    }
    return to_str(out);
}

// --- hex and numbers in bytes ----------------------------------------------------

str hex_encode(const str& data, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = data.length();
    if (n == 0) return str();
    std::string out;
    out.resize((size_t)n * 2);
    for (int i = 0; i < n; i++) {
        unsigned b = data.at(i);
        // The high half of the byte comes first, so 0x2F becomes "2F".
        out[2 * (size_t)i] = digits[b >> 4];
        out[2 * (size_t)i + 1] = digits[b & 15];
    }
    return to_str(out);
}

static int hex_value_or_minus(unsigned c) {
    if (c >= '0' && c <= '9') return (int)(c - '0');
    if (c >= 'a' && c <= 'f') return (int)(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return (int)(c - 'A') + 10;
    return -1;
}

str hex_decode(const str& text) {
    int n = text.length();
    std::string out;
    out.reserve((size_t)n / 2);
    // Reads digits in pairs. A zero byte ends the text, and a last digit without a partner is
    // dropped: "4A5" gives the single byte 0x4A. Any other character that is not a hex digit makes
    // the whole result empty, including the bytes decoded before it.
    for (int i = 0; i < n; i += 2) {
        unsigned c0 = text.at(i);
        if (c0 == 0) break;
        int hi = hex_value_or_minus(c0);
        if (hi < 0) return str();
        if (i + 1 >= n) break;
        unsigned c1 = text.at(i + 1);
        if (c1 == 0) break;
        int lo = hex_value_or_minus(c1);
        if (lo < 0) return str();
        out += (char)((hi << 4) | lo);
    }
    return to_str(out);
}

int hex_digit_value(byte b) {
    int v = hex_value_or_minus(b);
    // Anything but a hex digit gives 0, which a caller cannot tell from the digit "0".
    return v < 0 ? 0 : v;
}

str uint_to_bytes(unsigned value, int n) {
    if (n < 1) return str();
    std::string out;
    // The highest byte comes first: 258 in 2 bytes is 01 02, and in 1 byte just 02. Positions
    // above the fourth are filled with 0, since shifting a 32-bit value that far is undefined.
    for (int i = n - 1; i >= 0; i--) out += (char)(i < 4 ? (value >> (8 * i)) & 0xFF : 0);
    return to_str(out);
}

unsigned bytes_to_uint(const str& bytes) {
    unsigned v = 0;
    int n = bytes.length();
    // Of a longer text only the last four bytes count, which are the low ones in this byte order.
    // 01 02 gives 258, and an empty text gives 0.
    for (int i = n > 4 ? n - 4 : 0; i < n; i++) v = (v << 8) | bytes.at(i);
    return v;
}

// --- word lists ------------------------------------------------------------------------

std::vector<str> split_to_list(const str& text, char separator) {
    std::vector<str> out;
    int n = text.length();
    int i = 0;
    while (i < n) {
        while (i < n && text.at(i) == (byte)separator) i++;
        int s = i;
        while (i < n && text.at(i) != (byte)separator) i++;
        // Separators in a row, or at either end, yield no empty entries: ",a,,b" gives "a" and
        // "b".
        if (i > s) out.push_back(text.substr(s, i - s));
    }
    return out;
}

std::vector<str> split_to_list(const str& text, const char* separators) {
    std::vector<str> out;
    auto is_separator = [separators](byte c) {
        // The separators are a zero-terminated string, so a zero byte in the text always belongs
        // to a word.
        for (const char* p = separators; *p; p++)
            if (c == (byte)*p) return true;
        return false;
    };
    int n = text.length();
    int i = 0;
    while (i < n) {
        while (i < n && is_separator(text.at(i))) i++;
        int s = i;
        while (i < n && !is_separator(text.at(i))) i++;
        if (i > s) out.push_back(text.substr(s, i - s));
    }
    return out;
}

std::set<str> split_to_set(const str& text, char separator) {
    std::set<str> out;
    // Repeated words collapse into one, and the order of the text gives way to the order of the
    // set.
    for (const str& s : split_to_list(text, separator)) out.insert(s);
    return out;
}

template <typename C>
static str join_items(const C& items) {
    str out;
    for (const str& item : items) {
        // The blank depends on the output so far, so empty items at the front leave no blank
        // behind.
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

str join_list(const std::vector<str>& list) { return join_items(list); }
str join_set(const std::set<str>& set) { return join_items(set); }

bool word_in_list(const str& word, const str& list) {
    // An empty list means no restriction and admits every word.
    if (list.empty()) return true;
    for (int i = 0;; i++) {
        str w = list.word(i, ' ');
        // An empty word marks the end of the list, so an empty search word is never found in a
        // list that has entries.
        if (w.empty()) return false;
        if (w == word) return true;
    }
}

// --- numbers in text -----------------------------------------------------------------

str increment_decimal(const str& text) {
    str out = text;
    // Adds one from the right, as on paper: a 9 turns to 0 and carries on, any other digit takes
    // the carry and ends the loop. "199" becomes "200" and "007" becomes "008".
    for (int i = text.length() - 1; i >= 0; i--) {
        unsigned c = text.at(i);
        // A character that is no digit, when the carry reaches it, returns the text unchanged:
        // "a9" stays "a9", but "a5" becomes "a6" because the loop ends before the letter.
        if (c < '0' || c > '9') return text;
        if (c == '9') {
            out.set_at(i, '0');
        } else {
            out.set_at(i, (byte)(c + 1));
            return out;
        }
    }
    // The carry ran past the first digit: "999" becomes "1000". An empty text becomes "1".
    return str("1") + out;
}

// Rounds to the nearest second: 1499 gives 1 and 1500 gives 2. The wider type keeps the added 500
// from overflowing.
int ms_text_to_seconds(const str& text) { return (int)(((long long)text.to_int() + 500) / 1000); }

// --- text layout -------------------------------------------------------------------------

str fold_line(const str& text, int width) {
    if (width < 3) width = 3;   // a narrower width would never shorten the rest
    str out;
    str rest = text;
    for (;;) {
        if (rest.empty()) break;
        if (rest.length() < width) {
            out += rest;
            break;
        }
        // Looks backwards for a blank but stops at position 2. Continuation lines start with
        // blanks of their own, and breaking at those would not shorten the rest.
        int p = width - 1;
        while (p >= 2 && rest.at(p) != ' ') p--;
        if (p >= 2) {
            out += rest.left(p);
            out += str::crlf;
            // The blank at the break stays and another goes before it, so the rest shrinks by p -
            // 1 characters, at least one per round.
            rest = str::space + rest.substr(p);
        } else {
            // Without a usable blank the text is cut hard at the width. Two blanks are added to
            // the rest, so a width of 3 still gains one character each time.
            out += rest.left(width);
            out += str::crlf;
            rest = str("  ") + rest.substr(width);
        }
    }
    return out;
}

static int first_blank(const str& s) {
    for (int i = 0; i < s.length(); i++)
        if (s.at(i) == ' ') return i;
    return -1;
}

str wrap_text(const str& text, int width) {
    str out;
    str rest = text;
    while (!rest.empty()) {
        str line = rest.get_line();
        int indent = 0;
        while (indent < line.length() && line.at(indent) == ' ') indent++;
        line = line.substr(indent);
        int hanging = indent;
        // Further lines of a list item line up with its text and not with its mark: "  - abc"
        // starts at column 2 and continues at column 4.
        if (line.length() >= 2 && (line.at(0) == '-' || line.at(0) == 'o') && line.at(1) == ' ') hanging = indent + 2;
        if (line.empty()) {
            out += str::crlf;
            continue;
        }
        bool first = true;
        while (!line.empty()) {
            int lead = first ? indent : hanging;
            first = false;
            out += str(' ', lead);
            int room = width - lead;
            if (line.length() <= room) {
                out += line.trim(' ');
                out += str::crlf;
                break;
            }
            // Starts at the character just past the room: if that is a blank, the words before it
            // fill the line exactly.
            int cut = room;
            while (cut > 0 && cut < line.length() && line.at(cut) != ' ') cut--;
            if (cut <= 0) {
                if (log_enabled(LOG_GENERAL, 9))
                    write_log(LOG_GENERAL, 9, str::format("Warning: Line break for %s was not possible", line), str::null);
                // A word longer than the room is not split; the line runs over the width up to the
                // next blank or the end.
                cut = first_blank(line);
                if (cut < 0) cut = line.length();
            }
            out += line.left(cut).trim(' ');
            out += str::crlf;
            line = line.substr(cut).trim(' ');
        }
    }
    return out;
}

// --- character references -------------------------------------------------------------

str utf8_to_char_refs(const str& text) {
    std::string out;
    int n = text.length();
    out.reserve((size_t)n);
    for (int i = 0; i < n;) {
        unsigned c = text.at(i);
        int follow;
        unsigned code;
        // The high bits of the first byte tell how many bytes follow. C3 A9 gives (3 << 6) | 0x29
        // = 233, written as "&#233;".
        if ((c & 0xE0) == 0xC0) {
            follow = 1, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3, code = c & 0x07;
        } else if ((c & 0xFC) == 0xF8) {
            follow = 4, code = c & 0x03;
        } else if ((c & 0xFE) == 0xFC) {
            follow = 5, code = c & 0x01;
        } else {
            // Plain ASCII is copied as it is, and so is a continuation byte without a first byte.
            out += (char)c;
            i++;
            continue;
        }
        i++;
        if (follow == 1) {
            unsigned c1 = i < n ? text.at(i) : 0;
            i++;
            if ((c1 & 0xC0) != 0x80) continue;   // both bytes dropped
            code = (code << 6) | (c1 & 0x3F);
        } else {
            for (int k = 0; k < follow; k++) {
                unsigned ck = i < n ? text.at(i) : 0;
                if (i < n) i++;
                code = (code << 6) | (ck & 0x3F);
            }
        }
        char buf[24];
        int len = snprintf(buf, sizeof buf, "&#%u;", code);
        out.append(buf, (size_t)len);
    }
    return to_str(out);
}

str get_xml_tag_content(const str& text, const str& tag) {
    // The search runs on a lower-case copy, so the tag must be passed in lower case, and the
    // returned content is lower case too.
    str lower = text.to_lower();
    // Left without ">" so that a tag with attributes is found as well; the content starts behind
    // the next ">".
    str open = str("<") + tag;
    str close = str("</") + tag + str(">");
    int i = lower.find(open);
    int j = lower.find(close);
    if (i < 0 || j < 0) return str();
    str part = j >= i ? lower.substr(i, j - i) : lower.substr(i);
    int k = part.find(">");
    if (k < 0) return str();
    return part.substr(k + 1);
}

// --- small helpers ----------------------------------------------------------------------

str strip_trailing_slash(const str& text) {
    int n = text.length();
    // Removes a single slash or backslash: "a//" becomes "a/".
    if (n > 0 && (text.at(n - 1) == '/' || text.at(n - 1) == '\\')) return text.left(n - 1);
    return text;
}

str uint_to_hex_text(unsigned value, int width) {
    char buf[40];
    int n = snprintf(buf, sizeof buf, "%X", value);
    if (width < 1 || width > 16) return str(buf, n);
    std::string s(buf, (size_t)n);
    // Short numbers get zeros in front, long ones keep their lowest digits: 0xA in width 4 is
    // "000A", 0x1AB in width 2 is "AB". A width outside 1 to 16 leaves the number at its own
    // length.
    if ((int)s.size() < width) s.insert(0, (size_t)width - s.size(), '0');
    else s = s.substr(s.size() - (size_t)width);
    return to_str(s);
}

// Three bytes reach up to 0xFFFF, which covers every value that two input bytes can form.
static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

str ucs2_to_utf8(const str& text) {
    std::string out;
    int n = text.length();
    for (int i = 0; i < n; i += 2) {
        // The high byte comes first here, whereas utf8_to_ucs2 writes the low byte first. An odd
        // last byte is taken as a high byte with 0 below it.
        unsigned hi = text.at(i);
        unsigned lo = i + 1 < n ? text.at(i + 1) : 0;
        put_utf8(out, (hi << 8) | lo);
    }
    return to_str(out);
}

str utf8_to_ucs2(const str& text) {
    std::string out;
    int n = text.length();
    for (int i = 0; i < n;) {
        unsigned c = text.at(i);
        int follow = -1;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) follow = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) follow = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) follow = 3;
        else if ((c & 0xFC) == 0xF8) follow = 4;
        else if ((c & 0xFE) == 0xFC) follow = 5;
        if (follow < 0) {
            out += (char)c;
            out += (char)0;
            i++;
            continue;
        }
        i++;
        if (follow >= 3) {   // outside UCS-2: skipped with its continuation bytes
            i += follow;
            continue;
        }
        bool ok = true;
        for (int k = 0; k < follow; k++) {
            if (i >= n) {
                ok = false;
                break;
            }
            unsigned ck = text.at(i++);
            if ((ck & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (ck & 0x3F);
        }
        // A sequence that is cut off or broken writes nothing, and reading goes on behind the last
        // byte examined.
        if (!ok) continue;
        // Low byte first: C3 A9 becomes E9 00.
        out += (char)(cp & 0xFF);
        out += (char)(cp >> 8);
    }
    return to_str(out);
}

bool is_private_ipv4(byte a, byte b, byte c, byte d) {
    if (a == 10) return true;
    if (a == 172 && b >= 16 && b <= 31) return true;
    if (a == 192 && b == 168) return true;
    if (a == 169 && b == 254) return true;
    if (a == 0 && b == 0 && c == 0 && d == 0) return true;
    if (a == 255 && b == 255 && c == 255 && d == 255) return true;
    return false;
}

bool is_routable_ipv4(byte a, byte b, byte c, byte d) {
    if (a == 10) return false;
    if (a == 172 && b >= 16 && b <= 31) return false;
    if (a == 192 && b == 168) return false;
    if (a == 0 && b == 0 && c == 0 && d == 0) return false;
    if (a == 255 && b == 255 && c == 255 && d == 255) return false;
    if (a == 127 && b == 0 && c == 0 && d == 1) return false;
    return true;
}

bool is_link_local_ipv4(byte a, byte b) { return a == 169 && b == 254; }

bool is_private_address_bytes(const str& address) {
    // Expects the raw address bytes, not dotted text, and looks at the first four.
    return is_private_ipv4((byte)address.at(0), (byte)address.at(1), (byte)address.at(2), (byte)address.at(3));
}

bool is_routable_address_bytes(const str& address) {
    return is_routable_ipv4((byte)address.at(0), (byte)address.at(1), (byte)address.at(2), (byte)address.at(3));
}

bool is_digit_quad(const str& text) {
    for (int w = 0; w < 4; w++) {
        str word = text.word(w, '.');
        if (word.empty()) return false;
        for (int i = 0; i < word.length(); i++)
            if (word.at(i) < '0' || word.at(i) > '9') return false;
    }
    return true;
}

str dotted_quad_text(int a, int b, int c, int d) {
    // Large enough for any four int values: 4 * 11 characters, 3 dots and the final zero make 48.
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%d.%d.%d.%d", a, b, c, d);
    return str(buf, n);
}
