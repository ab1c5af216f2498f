#include "config/pnp_entries.h"

published<pnp_entry_map> pnp_entries;

bool next_template_token(const str& text, str& leading, str& inside, str& trailing) {
    int n = text.length();
    const char* p = text.data();
    int open = -1;
    for (int i = 0; i < n; i++) {
        char c = p[i];
        if (c == '{') {
            open = i;
        } else if (c == '}' && open >= 0) {
            leading = text.substr(0, open);
            inside = text.substr(open + 1, i - open - 1).trim(str::lws);
            trailing = text.substr(i + 1);
            return true;
        }
    }
    return false;
}

str expand_template(const str& text, const std::map<str, str>& variables) {
    str out;
    str remaining = text;
    str leading, inside, trailing;
    while (next_template_token(remaining, leading, inside, trailing)) {
        out += leading;
        auto it = variables.find(inside.to_lower());
        if (it != variables.end()) out += it->second;
        remaining = trailing;
    }
    out += remaining;
    return out;
}
