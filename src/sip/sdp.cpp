/*
 * Turns session description text into session values and media sections, and writes them back as
 * text. The parsing constructor first looks up each session value by its line letter, then walks
 * the text twice: once to count lines for sizing, once to collect attributes and sections. Lines
 * that belong to a section are stored whole, so printing can repeat them in their order. Printed
 * text still holds address placeholders, which sip_packet::print fills for the destination.
 */
#include "sip/sdp.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "core/random.h"

// The priority has these constants built before static objects that carry none, whichever source
// file those live in, so such objects can use them while being constructed.
__attribute__((init_priority(1001))) const str m_line::m_audio("audio");
__attribute__((init_priority(1001))) const str m_line::m_video("video");
__attribute__((init_priority(1001))) const str m_line::m_image("image");
__attribute__((init_priority(1001))) const str m_line::m_t38("t38");
__attribute__((init_priority(1001))) const str sdp::a_offer("offer");
__attribute__((init_priority(1001))) const str sdp::a_answer("answer");

namespace {

const char* const direction_lines[] = {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"};

inline bool is_lws(unsigned b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

bool is_direction_line(const char* p, int n) {
    // All four direction lines are 10 bytes long, so this test also keeps memcmp inside the line.
    // The match is exact: a trailing blank makes the line an ordinary attribute.
    if (n != 10) return false;
    for (const char* d : direction_lines)
        if (memcmp(p, d, 10) == 0) return true;
    return false;
}

// Calls f(start, end) for every line of the text (line ends CR, LF, CR LF).
template <typename F>
void for_each_line(const char* p, int n, F f) {
    int i = 0;
    while (i < n) {
        int s = i;
        const void* nl = memchr(p + i, '\n', n - i);
        int lf = nl ? (int)((const char*)nl - p) : n;
        // Looking for CR only before the LF finds whichever ends the line first. With
        // "v=0\r\n\r\n" the first line is [0, 3) and i moves to 5; the second is [5, 5), so
        // callbacks must cope with empty lines.
        const void* cr = memchr(p + i, '\r', lf - i);
        int e = cr ? (int)((const char*)cr - p) : lf;
        i = e < n ? e + ((p[e] == '\r' && e + 1 < n && p[e + 1] == '\n') ? 2 : 1) : n;
        // A callback returning false ends the walk.
        if constexpr (std::is_same_v<decltype(f(s, e)), bool>) {
            if (!f(s, e)) return;
        } else {
            f(s, e);
        }
    }
}

// The n-th word of [a, b) where runs of blanks separate words; empty when
// there are fewer words.
str word_of(const str& text, const char* p, int a, int b, int n) {
    // Only blanks separate words here; a tab stays part of its word, unlike in trimmed_piece.
    int i = a;
    for (int k = 0;; k++) {
        while (i < b && p[i] == ' ') i++;
        if (i >= b) return str();
        int s = i;
        while (i < b && p[i] != ' ') i++;
        if (k == n) return text.substr(s, i - s);
    }
}

str trimmed_piece(const str& text, const char* p, int a, int b) {
    while (a < b && is_lws((byte)p[a])) a++;
    while (b > a && is_lws((byte)p[b - 1])) b--;
    return b > a ? text.substr(a, b - a) : str();
}

str new_session_id() { return str((unsigned)random_number(), 0); }

void append_line(std::string& out, const str& line) {
    // Blanking starts at the new line's first byte, so the CR LF of lines already written
    // survives.
    size_t at = out.size();
    out.append(line.data(), line.length());
    // A stored line never carries its own line end into the body.
    for (size_t i = at; i < out.size(); i++)
        if (out[i] == '\r' || out[i] == '\n' || out[i] == 0) out[i] = ' ';
    out += "\r\n";
}

}  // namespace

std::vector<str> m_line::get_attribute_values(const str& name) const {
    std::vector<str> out;
    const char* np = name.data();
    int nn = name.length();
    for (const str& a : attributes) {
        const char* p = a.data();
        int n = a.length();
        // At least one name character must follow "a=".
        if (n < 3 || p[0] != 'a' || p[1] != '=') continue;
        const void* colon = memchr(p + 2, ':', n - 2);
        int c = colon ? (int)((const char*)colon - p) : n;
        // Comparing lengths first rules out names that merely share a beginning. For "a=ptime:20"
        // the colon is at 7, so the name has 5 characters and the value is "20".
        if (c - 2 != nn || memcmp(p + 2, np, nn) != 0) continue;
        // An attribute without a colon yields an empty value, so a caller can tell a present flag
        // from an absent one by the size of the result.
        out.push_back(colon ? a.substr(c + 1) : str());
    }
    return out;
}

int m_line::media_kind() const {
    if (media_type == m_image && protocol == "udptl") return 1;
    if (media_type == m_video && (protocol == "RTP/AVP" || protocol == "RTP/SAVP")) return 2;
    return 0;
}

sdp::sdp() : origin_user("-"), timing("0 0"), session_name("-") {
    session_id = new_session_id();
    session_version = session_id;
}

// The first line "X=..." of the text whose name letter matches (either
// case); false when there is none.
static bool find_line(const char* p, int n, char letter, int& vs, int& ve) {
    bool found = false;
    for_each_line(p, n, [&](int s, int e) -> bool {
        // The length test must precede the read of p[s + 1]. Media sections are searched too, so a
        // c= line found only below an m= line still supplies connection_address.
        if (e - s < 2 || p[s + 1] != '=') return true;
        char c = p[s];
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        // Only the text's letter is lowered, so callers must pass a lower-case letter.
        if (c != letter) return true;
        vs = s + 2;
        ve = e;
        found = true;
        return false;
    });
    return found;
}

// Word n (runs of blanks separate words) of the first line of that name.
static str line_word(const str& text, char letter, int n) {
    // Words count from 0 behind the "=". In "o=- 7 8 IN IP4 host" the user is word 0, the id 1,
    // the version 2 and the address 5.
    int vs, ve;
    if (!find_line(text.data(), text.length(), letter, vs, ve)) return str();
    return word_of(text, text.data(), vs, ve, n);
}

// The whole value of the first line of that name, trimmed.
static str line_value(const str& text, char letter) {
    int vs, ve;
    if (!find_line(text.data(), text.length(), letter, vs, ve)) return str();
    return trimmed_piece(text, text.data(), vs, ve);
}

// The session values are built in place from the text (a str copy is not
// free, so no temporaries are assigned).
sdp::sdp(const str& text)
    : origin_user(line_word(text, 'o', 0)),
      session_id(line_word(text, 'o', 1)),
      session_version(line_word(text, 'o', 2)),
      origin_address(line_word(text, 'o', 5)),
      timing(line_value(text, 't')),
      session_name(line_value(text, 's')),
      bandwidth(line_value(text, 'b')),
      connection_address(line_word(text, 'c', 2)) {
    const char* p = text.data();
    const int n = text.length();
    // Empty text leaves the session values empty, without the "-" and fresh id of the default
    // constructor.
    if (n == 0) return;

    // Attribute lines and media sections. Vectors are sized up front: a
    // str is copied (not moved) when a vector grows.
    int media_count = 0, line_count = 0;
    for_each_line(p, n, [&](int s, int e) {
        line_count++;
        if (e - s >= 2 && p[s] == 'm' && p[s + 1] == '=') media_count++;
    });
    media.reserve(media_count);
    if (media_count == 0) attributes.reserve(line_count);
    str session_direction;
    // Null means the walk is still in the session part, before the first m= line.
    m_line* current = nullptr;
    for_each_line(p, n, [&](int s, int e) {
        int len = e - s;
        if (len >= 2 && p[s] == 'm' && p[s + 1] == '=') {
            media.emplace_back();
            current = &media.back();
            // Without the cap, a text of 1000 m= lines would reserve at least 1000 slots in each
            // of 1000 sections. Longer sections simply grow.
            current->attributes.reserve(line_count < 32 ? line_count : 32);
            current->formats.reserve(8);
            // This must happen before the section's own lines are read, so that a direction line
            // there replaces the session's.
            if (media.size() == 1) current->direction = session_direction;
            int v = s + 2;
            current->media_type = word_of(text, p, v, e, 0);
            current->port = word_of(text, p, v, e, 1);
            current->protocol = word_of(text, p, v, e, 2);
            // Formats: everything after the third word, split at blanks.
            int i = v;
            // With fewer than three words i stops at e and formats stays empty. "m=audio 4000
            // RTP/AVP 0 8" leaves "0" and "8".
            for (int k = 0; k < 3; k++) {
                while (i < e && p[i] == ' ') i++;
                while (i < e && p[i] != ' ') i++;
            }
            while (i < e) {
                while (i < e && is_lws((byte)p[i])) i++;
                int fs = i;
                while (i < e && p[i] != ' ') i++;
                // Trailing whitespace leaves nothing between fs and i, and must not become an
                // empty format.
                if (i > fs) current->formats.push_back(text.substr(fs, i - fs));
            }
            return;
        }
        if (!current) {
            if (len >= 2 && p[s] == 'a' && p[s + 1] == '=') {
                if (is_direction_line(p + s, len)) session_direction = text.substr(s, len);
                else attributes.push_back(text.substr(s, len));
            }
            return;
        }
        // Lines such as c= and b= are kept here along with a= lines, so they stay with their
        // section.
        if (len >= 2 && p[s + 1] == '=') {
            if (is_direction_line(p + s, len)) current->direction = text.substr(s, len);
            else current->attributes.push_back(text.substr(s, len));
        }
    });
}

void sdp::clear() {
    kind = str();
    origin_user = "-";
    // A new id is drawn, so a cleared object does not continue the old session's id and version.
    session_id = new_session_id();
    session_version = session_id;
    origin_address = str();
    timing = "0 0";
    session_name = "-";
    bandwidth = str();
    connection_address = str();
    attributes.clear();
    media.clear();
}

str sdp::print(bool crypto_allowed) const {
    std::string out;
    out.reserve(512);
    out += "v=0\r\n";
    append_line(out, str::format("o=%s %s %s IN {x-pre-ipv} %s", origin_user, session_id, session_version,
                                 origin_address));
    // SDP fixes the order of these lines, so c=, b= and t= must stay in this sequence ahead of the
    // attributes and media.
    append_line(out, str("s=") + session_name);
    append_line(out, str("c=IN {x-pre-ipv} ") + connection_address);
    if (!bandwidth.empty()) append_line(out, str("b=") + bandwidth);
    append_line(out, str("t=") + timing);
    for (const str& a : attributes) append_line(out, a);
    for (const m_line& m : media) {
        str line = str::format("m=%s %s %s", m.media_type, m.port, m.protocol);
        if (m.formats.empty()) {
            // An m= line needs at least one format, so 0 stands in when none is stored.
            line += " 0";
        } else {
            for (const str& f : m.formats) {
                line += ' ';
                line += f;
            }
        }
        append_line(out, line);
        for (const str& a : m.attributes) {
            if (!crypto_allowed) {
                const char* p = a.data();
                int n = a.length();
                const void* colon = memchr(p, ':', n);
                int c = colon ? (int)((const char*)colon - p) : n;
                // The name must end exactly at 8: "a=crypto:1" is skipped, while a longer name
                // such as "a=cryptox:1" has its colon at 9 and is printed.
                if (c == 8 && memcmp(p, "a=crypto", 8) == 0) continue;
            }
            append_line(out, a);
        }
    }
    return str(out.data(), (int)out.size());
}

str sdp::audio_direction() const {
    // The first audio section decides, and substr(2) drops the "a=" that the stored line carries.
    // Without audio the answer is "sendrecv".
    for (const m_line& m : media)
        if (m.media_type == m_line::m_audio) return m.direction.substr(2);
    return str("sendrecv");
}

void sdp::set_audio_direction(const str& word) {
    // The word comes without "a=", and it goes to every audio section, not just the first.
    for (m_line& m : media)
        if (m.media_type == m_line::m_audio) m.direction = str("a=") + word;
}

// The empty test must come first, since media[0] exists only after it. Later sections are not
// looked at.
bool sdp::lacks_formats() const { return media.empty() || media[0].formats.empty(); }
