// The administrator's list of domain names: one row per domain_alias name
// (primary names only unless hide_dom_alias is "false") with the domain's
// account and registration counts, the switch, edit and delete links, and
// the totals that count each domain once.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// All rows by byte order of the name, then html_domain_totals. page gets the
// delete links, goto_page the "?gotodomain=" links, edit_page the edit links.
str html_domain_list(const str& page, const str& goto_page, const str& edit_page);
// The spacer row and the totals row ("total" of the global web language).
str html_domain_totals(int domains_count, int accounts, int registrations);
