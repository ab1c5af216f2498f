// The previous/next links under the account list and the trunk and
// dial-plan link lists that a page lays out with a row pattern of its own.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

class http_session;

// Empty on a page that is both first and last; else the "prev" link to
// skip - size, the "next" link to skip + size, or both 28 blanks apart.
// Page size: the domain's acct_list_size, 25 to 5000, else 25.
str html_accounts_nav(const http_session& session, const str& page);
// "$$" writes "$", "$1" the id, "$2" the name (attribute-escaped, since
// patterns put it into links), "$" before anything else or at the end nothing.
str expand_link_pattern(const str& pattern, const str& id, const str& name);
// One "<tr>pattern</tr>\r\n" per trunk / dial plan of the domain, by name.
str html_trunk_link_list(const str& domain, const str& pattern);
str html_dial_plan_link_list(const str& domain, const str& pattern);
