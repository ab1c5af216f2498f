/*
 * Builds the paging links for an account list and the link rows for a domain's trunks and dial
 * plans. The paging side reads its position from the session, counts the accounts and returns only
 * links that lead to another page. The two list functions differ only in the table they hand to
 * link_list, which expands the pattern for each row and keys the result by name, so the rows come
 * out in name order.
 */
#include "admin/link_lists.h"

#include <algorithm>
#include <map>

#include "admin/account_helpers.h"
#include "admin/html_rows.h"
#include "config/table.h"
#include "web/http_session.h"
#include "core/html_text.h"
#include "config/translation.h"

namespace {

// Missing, non-integer and out-of-range sizes fall back to 25, not to the nearest bound: 10 gives
// 25, and 6000 gives 25 too, not 5000.
int account_page_size(int domain) {
    str text = domain > 0 ? domains.get(domain, str("acct_list_size")) : str();
    int size = text.is_integer() ? text.to_int() : 0;
    return size < 25 || size > 5000 ? 25 : size;
}

str link_list(table& rows_table, const str& domain, const str& pattern) {
    std::map<str, str> rows;
    for (int r : rows_table.select(str("domain"), domain, 2147483647, 0, false)) {
        str name = rows_table.get(r, str("name"));
        rows[name] = expand_link_pattern(pattern, str::format("%d", r), name);
    }
    return join_html_rows(rows, true);
}

}  // namespace

str html_accounts_nav(const http_session& session, const str& page) {
    str domain_text = session.get_variable(str("domain"));
    int domain = domain_text.is_integer() ? domain_text.to_int() : 0;
    str skip_text = session.get_variable(str("skip"));
    int skip = skip_text.is_integer() ? skip_text.to_int() : 0;
    // The links add and subtract a page size: keep far from the int limits.
    skip = std::clamp(skip, -1000000000, 1000000000);
    str language = session.get_variable(str("lang"));
    int total = count_domain_accounts(domain, session.get_variable(str("view_type")));
    int size = account_page_size(domain);
    bool first = skip == 0;
    bool last = (long long)skip + size >= total;
    // With 60 accounts and 25 a page, skip 0 gives only next (25), skip 25 gives both (0 and 50),
    // and skip 50 only prev (25), since 75 passes the total.
    if (first && last) return str();
    str prev = str::format("<a href=%s?skip=%d><img class=\"arrow_p\" src=\"img/prev.gif\">%s</a>", page, skip - size,
                           translate(str("button"), str("prev"), language));
    str next = str::format("<a href=%s?skip=%d>%s<img class=\"arrow_n\" src=\"img/next.gif\"></a>", page, skip + size,
                           translate(str("button"), str("next"), language));
    if (first) return next;
    if (last) return prev;
    return prev + str("                            ") + next;
}

str expand_link_pattern(const str& pattern, const str& id, const str& name) {
    str out;
    int n = pattern.length();
    int start = 0;
    for (int i = 0; i < n; i++) {
        if (pattern.at(i) != '$') continue;
        out += pattern.substr(start, i - start);
        if (i + 1 < n) {
            char c = (char)pattern.at(i + 1);
            if (c == '$') out += "$";
            else if (c == '1') out += id;
            else if (c == '2') out += html_attribute_escape(name);
        }
        // Steps over the character after the dollar sign, so the second sign of a pair does not
        // start a new code. In "a$1b" the sign is at 1, i becomes 2 and start 3, where "b" begins.
        i++;
        start = i + 1;
    }
    // A dollar sign at the very end leaves start at n + 1, so this test also keeps a negative
    // length from substr.
    if (start < n) out += pattern.substr(start, n - start);
    return out;
}

str html_trunk_link_list(const str& domain, const str& pattern) { return link_list(trunks, domain, pattern); }

str html_dial_plan_link_list(const str& domain, const str& pattern) { return link_list(dial_plan, domain, pattern); }
