// The reader of received SIP text: start line, header lines with folding,
// then the body, split into MIME parts when it is multipart and read as SDP
// when it is a session description.
//
// Lenient by design: it never rejects a message (the receive path decides
// what an incomplete message is worth), but it never reads outside the
// received bytes, every loop consumes input, and the number of stored items
// is bounded by limits of the lists (see split_address_list).

#include <strings.h>

#include <cstring>
#include <string>

#include "sip/multipart.h"
#include "sip/chars.h"
#include "sip/header_table.h"
#include "sip/packet.h"

namespace {

inline bool is_lws(unsigned b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// A line of the text starting at pos: [start, end) without its line end;
// pos moves past the line end (CR, LF or CR LF).
inline void next_line(const char* p, int n, int& pos, int& start, int& end) {
    int i = pos;
    start = i;
    const void* nl = memchr(p + i, '\n', n - i);
    const void* cr = memchr(p + i, '\r', n - i);
    int e = n;
    if (nl) e = (int)((const char*)nl - p);
    if (cr && (const char*)cr - p < e) e = (int)((const char*)cr - p);
    end = e;
    if (e < n) pos = e + ((p[e] == '\r' && e + 1 < n && p[e + 1] == '\n') ? 2 : 1);
    else pos = n;
}

// The n-th word of [a, b) separated by runs of the separator; bounds in a/b.
inline bool word_bounds(const char* p, int a, int b, char sep, int n, int& ws, int& we) {
    int i = a;
    for (int k = 0;; k++) {
        while (i < b && p[i] == sep) i++;
        if (i >= b) return false;
        int s = i;
        while (i < b && p[i] != sep) i++;
        if (k == n) {
            ws = s;
            we = i;
            return true;
        }
    }
}

inline str piece(const str& text, int a, int b) { return b > a ? text.substr(a, b - a) : str(); }

inline str trimmed(const str& text, const char* p, int a, int b) {
    while (a < b && is_lws((byte)p[a])) a++;
    while (b > a && is_lws((byte)p[b - 1])) b--;
    return piece(text, a, b);
}

// Signed decimal like str::to_int: blanks and tabs, a sign, digits.
// Saturates instead of overflowing on absurd lengths.
int to_int_bytes(const char* p, int a, int b) {
    while (a < b && (p[a] == ' ' || p[a] == '\t')) a++;
    bool neg = false;
    if (a < b && (p[a] == '-' || p[a] == '+')) neg = p[a++] == '-';
    long long v = 0;
    while (a < b && p[a] >= '0' && p[a] <= '9') {
        v = v * 10 + (p[a++] - '0');
        if (v > 0x7fffffffLL) v = 0x7fffffffLL;
    }
    return (int)(neg ? -v : v);
}

// The media type of a Content-Type value (word 0 with ";" as separator,
// trimmed) as bounds; with major set only the part before "/".
void media_type_bounds(const str& ct, bool major, const char*& p, int& a, int& b) {
    p = ct.data();
    int n = ct.length(), i = 0;
    while (i < n && p[i] == ';') i++;
    a = i;
    while (i < n && p[i] != ';' && p[i] != '\r' && p[i] != '\n' && !(major && p[i] == '/')) i++;
    b = i;
    if (major) {
        // word 0 of the media type with "/" as separator
        while (a < b && p[a] == '/') a++;
    }
    while (a < b && is_lws((byte)p[a])) a++;
    while (b > a && is_lws((byte)p[b - 1])) b--;
}

bool media_type_is(const str& ct, bool major, const char* what) {
    const char* p;
    int a, b;
    media_type_bounds(ct, major, p, a, b);
    int n = (int)strlen(what);
    return b - a == n && strncasecmp(p + a, what, n) == 0;
}

}  // namespace

void sip_packet::run_parser() {
    const str& T = text;
    const char* p = T.data();
    const int n = T.length();
    if (n == 0) return;

    // --- start line ---
    int pos = 0, ls, le;
    next_line(p, n, pos, ls, le);
    int ws, we;
    first_token = word_bounds(p, ls, le, ' ', 0, ws, we) ? T.substr(ws, we - ws) : str();
    is_request = first_token != sip_version;
    if (!is_request) {
        status = word_bounds(p, ls, le, ' ', 1, ws, we) ? to_int_bytes(p, ws, we) : 0;
        // Word 2 where blanks and tabs separate words, to the end of the line.
        int i = ls, k = 0, rs = le;
        while (true) {
            while (i < le && (p[i] == ' ' || p[i] == '\t')) i++;
            if (i >= le) break;
            if (k == 2) {
                rs = i;
                break;
            }
            while (i < le && p[i] != ' ' && p[i] != '\t') i++;
            k++;
        }
        reason = trimmed(T, p, rs, le);
    } else {
        status = 0;
        if (word_bounds(p, ls, le, ' ', 1, ws, we)) request_uri.set(T.substr(ws, we - ws));
        else request_uri.set(str());
        version = word_bounds(p, ls, le, ' ', 2, ws, we) ? T.substr(ws, we - ws) : str();
    }

    // --- header lines ---
    // The header being collected is [hs, he) of T, or `folded` once a
    // continuation line was joined to it.
    int content_length = 0;
    int hs = 0, he = 0;
    bool have_header = false;
    std::string folded;
    bool is_folded = false;
    // Extra headers in text order, as offsets into T (or into their own
    // text when folded); they become strs once, in their final place.
    struct extra_header {
        int na, nb, va, vb;
        str own;   // empty: the offsets are into T
    };
    std::vector<extra_header> extra;

    auto finish = [&]() {
        str own;
        const char* hp = p;
        int a = hs, b = have_header ? he : hs;
        const bool was_folded = is_folded;
        if (was_folded) {
            own = str(folded.data(), (int)folded.size());
            hp = own.data();
            a = 0;
            b = own.length();
        }
        have_header = false;
        is_folded = false;
        // Name: word 0 with ":" as separator; value: from word 1 on; both
        // trimmed.
        int i = a;
        while (i < b && hp[i] == ':') i++;
        int na = i;
        while (i < b && hp[i] != ':') i++;
        int nb = i;
        while (i < b && hp[i] == ':') i++;
        int va = i, vb = b;
        while (na < nb && is_lws((byte)hp[na])) na++;
        while (nb > na && is_lws((byte)hp[nb - 1])) nb--;
        while (va < vb && is_lws((byte)hp[va])) va++;
        while (vb > va && is_lws((byte)hp[vb - 1])) vb--;
        if (nb == na) return;
        header_kind kind = find_header_kind(hp + na, nb - na);
        if (kind == h_content_length) {
            content_length = to_int_bytes(hp, va, vb);
        } else if (kind == h_other) {
            if ((int)extra.size() < max_extra_headers) extra.push_back({na, nb, va, vb, own});
        } else {
            store_header(kind, str(), piece(was_folded ? own : T, va, vb));
        }
    };

    while (true) {
        if (pos >= n) {
            finish();
            break;
        }
        next_line(p, n, pos, ls, le);
        if (le == ls) {
            finish();
            break;
        }
        if (p[ls] == ' ' || p[ls] == '\t') {
            // Continuation: joined to the header with one blank.
            int i = ls;
            while (i < le && (p[i] == ' ' || p[i] == '\t')) i++;
            if (i == le) continue;
            if (!is_folded) {
                folded.clear();
                if (have_header) folded.assign(p + hs, he - hs);
                is_folded = true;
            }
            if (!folded.empty()) folded += ' ';
            folded.append(p + i, le - i);
            have_header = true;
            continue;
        }
        if (have_header) finish();
        hs = ls;
        he = le;
        have_header = true;
    }
    if (!extra.empty()) {
        // Extra headers go to the front in reverse order, as parse_header
        // would put them one by one.
        sip_header_list all;
        all.reserve(extra.size() + headers.size());
        for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
            const str& src = it->own.empty() ? T : it->own;
            all.emplace_back(src, it->na, it->nb - it->na, it->va, it->vb - it->va);
        }
        for (const auto& h : headers) all.push_back(h);
        headers.swap(all);
    }

    // --- body ---
    if (content_length <= 0) {
        bodies.clear();
        sdps.clear();
        return;
    }
    int blen = n - pos < content_length ? n - pos : content_length;
    str body = piece(T, pos, pos + blen);

    if (!media_type_is(content_type, true, "multipart")) {
        if (media_type_is(content_type, false, "application/sdp")) sdps.emplace_back(body);
        else bodies.push_back(body);
        return;
    }

    str params = content_type.rest_from_word(1, ';').trim(str::lws);
    str boundary = find_param_value(params, "boundary", ';').trim(str::lws);
    std::vector<str> parts = split_multipart(body, boundary);
    for (const str& part : parts) {
        const char* pp = part.data();
        int pn = part.length();
        int head_end, body_start;
        if (pn >= 2 && pp[0] == '\r' && pp[1] == '\n') {
            head_end = 0;   // no headers: the part begins with its empty line
            body_start = 2;
        } else {
            int sep = part.find("\r\n\r\n");
            if (sep >= 0) {
                head_end = sep;
                body_start = sep + 4;
            } else {
                head_end = pn;   // headers only
                body_start = pn;
            }
        }
        int hp = 0;
        while (hp < head_end) {
            int a, b;
            next_line(pp, head_end, hp, a, b);
            int i = a;
            while (i < b && pp[i] == ':') i++;
            int na = i;
            while (i < b && pp[i] != ':') i++;
            if (i >= b) continue;
            str name = trimmed(part, pp, na, i);
            if (name == "Content-Type") content_type = trimmed(part, pp, i + 1, b);
        }
        str part_body = piece(part, body_start, pn);
        if (media_type_is(content_type, false, "application/sdp")) sdps.emplace_back(part_body);
        else bodies.push_back(part_body);
        if ((int)(sdps.size() + bodies.size()) >= max_list_entries) break;
    }
}
