// The dial-plan editor: one row of form fields per entry of a plan (sorted
// by preference) plus the row for a new entry. The save action of the form
// handling reads the fields back by their names: dpz (entry row id), dpa
// (preference), dpb (trunk), dpe / dpf (the cmc and PIN boxes), dpc
// (pattern), dpd (replacement), each followed by the row number.
//
// Locking: the tables are read with main_mutex held by the caller.
#pragma once

#include <map>

#include "core/str.h"

// The trunks an entry may use: the domain's own, then the global ones; never
// a disabled trunk nor one for incoming calls only. By ascending row id.
std::map<int, str> dial_plan_trunk_choices(int domain);

// All rows of the editor table of plan dial_plan (a row id as text). The
// entries are shown only when the plan belongs to the domain.
str html_dial_plan_rows(int domain, const str& dial_plan, const str& label_minus, const str& label_plus,
                        const str& label_star, const str& label_other, const str& page);

// The cells of one editor row (without the row tags). Stored texts are
// escaped for the attributes they are written into. An empty page gives an
// empty cell instead of the delete link.
str html_dial_plan_entry_row(const str& entry, const str& number, const str& preference, const str& trunk,
                             const str& pattern, const str& replacement, const str& cmc, const str& label_minus,
                             const str& label_other, const str& label_plus, const str& label_star,
                             const std::map<int, str>& choices, const str& page);
