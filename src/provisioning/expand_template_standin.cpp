// Stand-in for the provisioning template engine: the plain "{name}" expander only.
#include "provisioning/pnp_entries.h"

// One pass from left to right; inserted values are not scanned again, so braces in a value stay as
// text.
str expand_template(const str& text, const std::map<str, str>& variables) {
    str out;
    int n = text.length();
    int i = 0;
    while (i < n) {
        unsigned c = text.at(i);
        if (c != '{') {
            out += (char)c;
            i++;
            continue;
        }
        int close = -1;
        for (int j = i + 1; j < n; j++) {
            if (text.at(j) == '}') {
                close = j;
                break;
            }
            // A second "{" before any "}" makes the first one plain text: "{a{b}" keeps "{a" and
            // expands "{b}".
            if (text.at(j) == '{') break;
        }
        if (close < 0) {
            out += (char)c;
            i++;
            continue;
        }
        str key = text.substr(i + 1, close - i - 1).trim(str::lws).to_lower();
        auto it = variables.find(key);
        // Names are looked up trimmed and in lower case, so map keys must be lower case; an
        // unknown name expands to nothing.
        if (it != variables.end()) out += it->second;
        i = close + 1;
    }
    return out;
}
