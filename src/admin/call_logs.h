// The export of one dial plan as semicolon-separated text (for a script
// string of the dial-plan page) and the two call logs of an account with
// their click-to-dial and address-book links.
//
// Locking: called with main_mutex held. The call logs give it up for 5 ms
// before every record they examine (yield_main_mutex), so the caller must
// not keep pointers into tables across them.
#pragma once

#include "core/str.h"

// "preference;trunk;cmc;pattern;replacement\n" per entry by numeric
// preference (equal ones by row id), escaped for a single-quoted script
// string. Empty when the plan does not belong to the domain.
str dial_plan_csv(int domain, const str& dial_plan);

// The account's call records from the newest: missed calls, or with
// all_calls the others with their duration; at most cdr_list_size + 1
// records examined (30 when the setting is no number).
str ext_call_log(int account, const str& page, bool all_calls);
// The same rows for the personal page, walking every record; a call never
// answered has no duration cell.
str pac_html_missed(int account, const str& page, bool all_calls);

// The cell of one party of a record: the own account's bare number, else
// its display text with a click-to-dial link and an address-book link.
str call_log_party(int own_account, int domain, const str& address);
