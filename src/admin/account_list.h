// The accounts table of a domain's accounts page: one row per alias of the
// domain account index (a page of acct_list_size entries from "skip"),
// filtered by view, with the kind link, a short status and the optional
// MAC, cell-phone and e-mail columns, and the header cells of those columns.
//
// Locking: caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"

class http_session;

// links: account type -> page of its settings ("-": no link); labels: type
// -> link text. Types not in links are left out and logged. Every stored
// text is escaped; empty for a domain without an index entry.
str html_account_list(const http_session& session, const str& page, const std::map<str, str>& links,
                      const std::map<str, str>& labels, const str& view);
// "<td>text</td>" for each optional column the domain shows (MAC, cell,
// e-mail), text the page's "col_mac", "col_cell", "col_email" in "lang".
str html_account_list_headers(const http_session& session, const str& page, int domain);
