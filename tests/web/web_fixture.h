// Domains, accounts and sessions for the web tests: rows written straight
// into the tables, the log marked, the session timer queue emptied.
#pragma once

#include <string>

#include "../common/test_support.h"
#include "config/table.h"
#include "core/str.h"

namespace web_test {

inline str s(const std::string& t) { return str(t.data(), (int)t.size()); }

// A domain of that name (also its alias); returns its id.
inline int add_domain(const char* name, const char* prov_pass = "") {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str(name), false, false);
    domains.set(d, str("prov_pass"), str(prov_pass), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("name"), str(name), false, false);
    domain_alias.set(a, str("domain"), str::format("%d", d), false, false);
    return d;
}

// An extension named name in the domain with that web password; its account id.
inline int add_extension(int domain, const char* name, const char* web_pass = "") {
    int e = extensions.create_row(false);
    extensions.set(e, str("web_pass"), str(web_pass), false, false);
    int u = users.create_row(false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), str::format("%d", e), false, false);
    users.set(u, str("domain"), str::format("%d", domain), false, false);
    int a = user_alias.create_row(false);
    user_alias.set(a, str("name"), str(name), false, false);
    user_alias.set(a, str("user"), str::format("%d", u), false, false);
    user_alias.set(a, str("domain"), str::format("%d", domain), false, false);
    users.set(u, str("alias"), str::format("%d", a), false, false);
    return u;
}

}  // namespace web_test
