#include "sip/multipart.h"

#include <cstring>
#include <string>

std::vector<str> split_multipart(const str& body, const str& boundary) {
    std::vector<str> parts;
    const char* p = body.data();
    const int n = body.length();
    std::string delim = "--";
    delim.append(boundary.data(), boundary.length());
    const int dn = (int)delim.size();
    if (n == 0) return parts;

    std::string_view hay(p, n);
    int pos = 0;
    while (pos < n) {
        size_t f = hay.find(std::string_view(delim), pos);
        if (f == std::string_view::npos) break;   // the rest is no part
        int d = (int)f;
        if (d > pos) parts.push_back(body.substr(pos, d - pos));
        pos = d + dn;
        if (pos + 1 < n && p[pos] == '-' && p[pos + 1] == '-') break;
        if (pos + 1 < n && p[pos] == '\r' && p[pos + 1] == '\n') pos += 2;
    }
    return parts;
}
