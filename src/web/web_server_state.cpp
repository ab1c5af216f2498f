#include "web/web_server_state.h"

#include <string>
#include <string_view>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "web/web_sessions.h"

namespace {

// Requests whose header has not ended by then never get a larger limit.
const int k_header_limit = 0x100000;

bool is_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }

// The header of the input, from the first non-blank byte to the end of its
// blank line, searched only within the first k_header_limit bytes; empty
// when it has not ended there.
str bounded_header(const str& input) {
    int n = input.length() < k_header_limit ? input.length() : k_header_limit;
    std::string copy = input.left(n).to_string();
    std::string_view v = copy;
    size_t start = 0;
    while (start < v.size() && is_blank((unsigned char)v[start])) start++;
    size_t end = v.find("\r\n\r\n", start);
    if (end == std::string_view::npos) return str();
    return input.substr((int)start, (int)(end + 4 - start));
}

}  // namespace

unsigned max_tcp_length_limit(const str& setting) {
    const unsigned fallback = 16777216;
    if (setting.empty() || setting.length() > 10) return fallback;
    unsigned long long v = 0;
    for (int i = 0; i < setting.length(); i++) {
        unsigned c = setting.at(i);
        if (c < '0' || c > '9') return fallback;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 0x7fffffffULL) return fallback;
    return (unsigned)v;
}

str session_cookie_id(const str& cookie) {
    std::string_view v = cookie.view();
    size_t i = 0;
    while (i < v.size()) {
        size_t end = v.find(';', i);
        if (end == std::string_view::npos) end = v.size();
        std::string_view item = v.substr(i, end - i);
        i = end + 1;
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = item.substr(0, eq);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name.size() != 7 || !str::from(name).equals_nocase("session")) continue;
        std::string_view value = item.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // A remembered login's value is quoted; its id is the first word.
        if (!value.empty() && value.front() == '"') value.remove_prefix(1);
        size_t stop = value.find_first_of(" \t\r\n\"");
        return str::from(value.substr(0, stop));
    }
    return str();
}

bool check_admin_session_cookie(http_request& request) {
    str header = bounded_header(request.input);
    if (header.empty()) return true;
    str id = session_cookie_id(get_header_field(header, str("Cookie"), ':', str(" \t")));
    if (id.empty() || !is_admin_session(find_http_session(id))) return true;
    // Asked again once the raised limit is passed too: an administrator's
    // input also ends at max_tcp_length.
    unsigned limit = max_tcp_length_limit(get_setting(s_max_tcp_length));
    if ((unsigned)request.input.length() > limit) return true;
    request.input_limit = limit;
    return false;
}
