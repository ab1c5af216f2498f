// Message framing of web connections (see http_framing.h).
#include "web/http_framing.h"

#include <cstring>
#include <string_view>

#include "core/text.h"

namespace {

bool is_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

// The field name of a header line equals the name, case ignored.
bool name_is(const str& name, const char* wanted) { return name.equals_nocase(wanted); }

}  // namespace

// A result of 0 is not final: on_input asks again with the longer input each time bytes arrive, so
// this must give the same answer however the stream was split.
int detect_protocol(const str& input) {
    int n = input.length();
    int i = 0;
    while (i < n && is_blank(input.at(i))) i++;
    if (i == n) return 0;
    unsigned c = input.at(i);
    if (c >= 'A' && c <= 'Z') return 1;
    // The offset counts from the first byte that is not blank, so a framed stream stays undecided
    // until nine bytes from there have arrived. An upper-case first byte has already won as HTTP.
    if (c == '<' || (i + 8 < n && input.at(i + 8) == '<')) return 2;
    return 0;
}

http_frame frame_http_request(const str& buffer) {
    http_frame f;
    int skip = skip_leading_blanks(buffer);
    // Set even for an incomplete request, so on_http_input can drop the leading blanks while it
    // waits.
    f.consumed = skip;
    str rest = buffer.substr(skip);
    int h = find_message_header_end(rest);
    // Without a complete header, header_length stays -1, which is how the caller tells this wait
    // from waiting for the body.
    if (h == 0) return f;
    f.header_length = h;
    bool bad = false, chunked = false, have_length = false;
    long long length = 0;
    int pos = 0;
    bool first = true;
    while (pos < h) {
        // One line: up to CR or LF; CR LF counts as one break.
        int end = pos;
        while (end < h && rest.at(end) != '\r' && rest.at(end) != '\n') end++;
        str line = rest.substr(pos, end - pos);
        // Steps onto the LF of a CR LF pair so that pos starts at the next line instead of at an
        // empty one.
        if (end < h && rest.at(end) == '\r' && end + 1 < h && rest.at(end + 1) == '\n') end++;
        pos = end + 1;
        if (first) {
            first = false;
            continue;
        }
        if (line.empty()) continue;
        // A folded line could hide a length from one reader and not the
        // other.
        if (line.at(0) == ' ' || line.at(0) == '\t') {
            bad = true;
            continue;
        }
        int colon = line.find(":");
        if (colon < 0) continue;
        str name = line.left(colon);
        str trimmed = name.trim_right(str(" \t"));
        bool is_length = name_is(trimmed, "Content-Length");
        bool is_encoding = name_is(trimmed, "Transfer-Encoding");
        if (!is_length && !is_encoding) continue;
        // "Content-Length : 5" loses a blank in trimming, so the lengths differ and the request is
        // refused.
        if (trimmed.length() != name.length()) {
            bad = true;
            continue;
        }
        if (is_encoding) {
            chunked = true;
            continue;
        }
        str value = line.substr(colon + 1).trim(str(" \t"));
        if (value.empty()) {
            bad = true;
            continue;
        }
        long long v = 0;
        // The bound is tested after each digit, so v cannot overflow and the result fits an int:
        // 2147483647 passes, 2147483648 is bad.
        for (int i = 0; i < value.length() && !bad; i++) {
            if (!is_digit(value.at(i))) bad = true;
            else if ((v = v * 10 + (value.at(i) - '0')) > 0x7fffffff) bad = true;
        }
        if (bad) continue;
        // Repeating the same value is accepted: 5 and 5 frame five bytes, 5 and 6 are refused.
        if (have_length && v != length) bad = true;
        have_length = true;
        length = v;
    }
    // Tested before chunked, so a request with both faults is reported as a bad length.
    if (bad) {
        f.result = http_bad_length;
        return f;
    }
    if (chunked) {
        f.result = http_chunked;
        return f;
    }
    // Filled in before the body has arrived, because on_http_input passes it on to the message
    // deadline.
    f.body_length = (int)length;
    // Subtracting avoids the int overflow that h + body_length could cause for a huge announced
    // length.
    if (rest.length() - h < f.body_length) return f;
    f.result = http_complete;
    f.message = rest.left(h + f.body_length);
    // With 2 leading blanks, a 40-byte header and a 5-byte body, 47 bytes are consumed; anything
    // after them is the next request.
    f.consumed = skip + h + f.body_length;
    return f;
}

// version is written only on version_ok; otherwise the caller's text stays as it was.
http_version_result read_request_version(const str& message, str& version) {
    int end = 0;
    int n = message.length();
    while (end < n && message.at(end) != '\r' && message.at(end) != '\n') end++;
    str line = message.left(end);
    // Words separated by runs of blanks.
    int words = 0;
    str third;
    int i = 0;
    while (i < line.length()) {
        while (i < line.length() && (line.at(i) == ' ' || line.at(i) == '\t')) i++;
        if (i >= line.length()) break;
        int start = i;
        while (i < line.length() && line.at(i) != ' ' && line.at(i) != '\t') i++;
        if (++words == 3) third = line.substr(start, i - start);
    }
    if (words < 3) return version_missing;
    // The length is tested first, so the fixed positions 5 to 7 exist when they are read.
    if (third.length() != 8 || third.left(5) != "HTTP/" || !is_digit(third.at(5)) || third.at(6) != '.' ||
        !is_digit(third.at(7)))
        return version_bad;
    version = third;
    return version_ok;
}

csta_frame_result frame_csta_message(const str& buffer, int limit, int& frame_length) {
    frame_length = 0;
    if (buffer.length() < 4) return csta_incomplete;
    // Bytes 01 2C give 256 + 44 = 300.
    int length = (int)((buffer.at(2) << 8) | buffer.at(3));
    // Checked before waiting for the rest, so a bad length is refused after four bytes. The
    // minimum of 8 also lets the caller cut off the header safely.
    if (length < 8 || length > limit) return csta_bad_length;
    if (buffer.length() < length) return csta_incomplete;
    frame_length = length;
    return csta_complete;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the same bytes, valid only as long as they are; a text of blanks alone
// becomes empty.
std::string_view trim_blanks(std::string_view v) {
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    return v;
}

bool same_name(std::string_view a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void read_header_fields(const str& header, header_field_wanted* wanted, int count) {
    // Read once for every request: views of the header's bytes, no str
    // made until a value is found.
    const int most = 8;
    // Keeps k within found; entries past the eighth are ignored and their values left untouched.
    if (count > most) count = most;
    bool found[most] = {};
    int left = count;
    std::string_view v = header.view();
    size_t i = 0;
    while (i < v.size() && left > 0) {
        // CR LF yields an extra empty line here, which the name_start test skips.
        size_t end = v.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = v.size();
        std::string_view line = v.substr(i, end - i);
        i = end + 1;
        // Leading colons are passed over: ":Host: a" has the name "Host".
        size_t name_start = line.find_first_not_of(':');
        if (name_start == std::string_view::npos) continue;
        size_t colon = line.find(':', name_start);
        // A line without a further colon is a name as a whole and gives an empty value.
        std::string_view name =
            trim_blanks(line.substr(name_start, colon == std::string_view::npos ? line.npos : colon - name_start));
        if (name.empty()) continue;
        for (int k = 0; k < count; k++) {
            // Keeps the first value when a field is repeated. The loop goes on after a match, so
            // two entries wanting the same name are both filled from one line.
            if (found[k]) continue;
            if (!same_name(name, wanted[k].name) && !(wanted[k].compact && same_name(name, wanted[k].compact))) continue;
            found[k] = true;
            // At zero the outer loop ends and the remaining lines are not read.
            left--;
            *wanted[k].value = colon == std::string_view::npos ? str() : str::from(trim_blanks(line.substr(colon + 1)));
        }
    }
}
