/*
 * Checks domain and account names byte by byte and looks up the domain behind a name. Upper-case
 * letters fail both checks, so names must be lower-cased beforehand.
 */
#include "config/account_names.h"

#include "config/table.h"

int find_domain_by_alias_name(const str& name) {
    if (name.empty()) return 0;
    int row = domain_alias.find(str("name"), name.to_lower());
    return row ? domain_alias.get(row, str("domain")).to_int() : 0;
}

bool is_valid_domain_name(const str& text) {
    int n = text.length();
    if (n == 0) return false;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
        if (c == '.') {
            if (i == 0 || text.at(i - 1) == '.') return false;
            continue;
        }
        if (c == '-') {
            // The test for the last position comes first, so at(i + 1) stays inside the text.
            if (i == 0 || i == n - 1 || text.at(i - 1) == '.' || text.at(i + 1) == '.') return false;
            continue;
        }
        return false;
    }
    return true;
}

bool is_valid_account_name(const str& text) {
    int n = text.length();
    if (n == 0) return false;
    // Stricter than the loop below: "+4a" is refused here, although each of its characters would
    // pass there.
    if (n > 1 && text.at(0) == '+') {
        for (int i = 1; i < n; i++)
            if (text.at(i) < '0' || text.at(i) > '9') return false;
        return true;
    }
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}
