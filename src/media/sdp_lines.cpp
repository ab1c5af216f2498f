// Lines of the leg's session descriptions and the readers of the peer's
// attribute values.
#include "media/sdp_lines.h"

#include "core/ip.h"
#include "core/text.h"

#include <cstring>
#include <string_view>

int crypto_suite_tag_length(const str& suite) {
    if (suite == c_crypto_suite_aes32) return 4;
    if (suite == c_crypto_suite_aes80) return 10;
    if (suite == c_crypto_suite_aes0) return 0;
    return -1;
}

str crypto_line(int tag, const str& suite, const str& key_material) {
    return str::format("a=crypto:%d %s inline:%s", tag, suite, base64_encode(key_material, 0));
}

static bool is_base64_byte(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

bool parse_crypto_value(const str& value, crypto_offer& out) {
    static const str blanks(" \t\r\n");
    str tag = value.word(0, blanks), suite = value.word(1, blanks), params = value.word(2, blanks);
    if (params.empty()) return false;
    // RFC 4568 tags are one to nine digits.
    int n = tag.length();
    if (n < 1 || n > 9) return false;
    for (int i = 0; i < n; i++)
        if (tag.at(i) < '0' || tag.at(i) > '9') return false;
    int tag_length = crypto_suite_tag_length(suite);
    if (tag_length < 0) return false;
    // "inline:" key "|" lifetime "|" MKI: the key is the text between the
    // first and the second ":", cut at the first "|".
    int colon = params.find(":");
    if (colon < 0) return false;
    str key = params.substr(colon + 1);
    int second = key.find(":");
    if (second >= 0) key = key.left(second);
    int bar = key.find("|");
    if (bar >= 0) key = key.left(bar);
    for (int i = 0; i < key.length(); i++)
        if (!is_base64_byte(key.at(i))) return false;
    // Anything but exactly a master key and a master salt would key the
    // receive context with bytes of some other meaning.
    str material = base64_decode(key);
    if (material.length() != srtp_key_material_length) return false;
    out.tag = tag.to_int();
    out.suite = suite;
    out.key = material;
    out.tag_length = tag_length;
    return true;
}

str rtcp_xr_line(const uint8_t flags[6]) {
    static const char* const items[6] = {"pkt-loss-rle", "pkt-dup-rle", "pkt-rcpt-times",
                                         "rcvr-rtt=all", "stat-summary=loss,dup,jitt", "voip-metrics"};
    str line;
    for (int i = 0; i < 6; i++) {
        if (!flags[i]) continue;
        line += line.empty() ? "a=rtcp-xr:" : " ";
        line += items[i];
    }
    return line;
}

bool usable_ptime(int ms) { return ms >= 10 && ms <= 150 && ms % 10 == 0; }

int payload_number(const str& word) {
    std::string_view v = word.view();
    size_t n = v.size();
    if (n < 1 || n > 3) return -1;
    int value = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 127 ? value : -1;
}

str attribute_name(const str& line) {
    if (line.length() < 2 || line.at(0) != 'a' || line.at(1) != '=') return str();
    str rest = line.substr(2);
    int colon = rest.find(":");
    return colon < 0 ? rest : rest.left(colon);
}

bool attribute_is(const str& line, const char* name) {
    std::string_view v = line.view();
    size_t n = strlen(name);
    if (v.size() < n + 2 || v[0] != 'a' || v[1] != '=') return false;
    if (v.size() > n + 2 && v[n + 2] != ':') return false;
    for (size_t i = 0; i < n; i++) {
        char c = v[i + 2];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != name[i]) return false;
    }
    return true;
}

str attribute_value(const str& line) {
    int colon = line.find(":");
    return colon < 0 ? str() : line.substr(colon + 1);
}

void set_sdp_address(sdp& description, const str& address) {
    description.origin_address = address;
    description.connection_address = address;
    str line = str("c=IN {x-pre-ipv} ") + address;
    for (m_line& m : description.media)
        for (str& a : m.attributes)
            if (!a.empty() && a.at(0) == 'c') a = line;
}

str connection_address_bytes(const str& text) {
    // The address parser makes 0.0.0.0 of any name; a name here must not
    // read as the old hold form, so only numeric addresses count.
    int n = text.length();
    if (n < 2 || n > 45) return str();
    bool colon = false;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == ':') colon = true;
        else if (!((c >= '0' && c <= '9') || c == '.' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return str();
    }
    if (!colon && !is_dotted_quad(text)) return str();
    str bytes = parse_ip_address(text);
    return bytes.length() == (colon ? 16 : 4) ? bytes : str();
}

str media_connection_address(const std::vector<str>& lines) {
    static const str blanks(" \t");
    str found;
    bool any = false;
    for (const str& line : lines) {
        if (line.empty() || line.at(0) != 'c') continue;
        any = true;
        found = line.word(2, blanks);
    }
    return any ? connection_address_bytes(found) : str();
}
