#include "config/phone_number.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"

static bool is_separator(unsigned c) { return c == '-' || c == '(' || c == ')' || c == '/' || c == '.' || c == ' '; }

str normalize_phone_number(int domain, const str& text) {
    str digits;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c >= '0' && c <= '9') digits += (char)c;
        else if (c == '+' && i == 0) digits += '+';
        else if (!is_separator(c)) return text;
    }
    return to_global_number(domain, digits);
}

str complete_address(const str& name, const str& host) {
    if (name.empty() || name.contains('@')) return name;
    if (name.length() > 5) {
        for (int d = domains.first_row_id(); d != 0; d = domains.next_row_id(d)) {
            str global = normalize_phone_number(d, name);
            if (global.at(0) != '+') continue;
            int account = find_user(d, global, false);
            if (account) return get_user_address(account);
        }
    }
    return str::format("%s@%s", name, host);
}
