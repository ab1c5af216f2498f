// The button-profile pages of the domain administration: the list of the
// domain's shared profiles with their edit, copy and delete links, the
// editor rows of one profile (one per key and an empty row for a new key)
// and the keys of a profile as semicolon-separated text for a script
// string.
//
// Locking: caller holds main_mutex (the editor rows write the buttons
// table under it).
#pragma once

#include <vector>

#include "core/str.h"

class http_session;

// Rows "<tr><td>name</td><td>links</td></tr>" of the session domain's named
// shared profiles in byte order of their names; a later profile of the same
// name replaces an earlier one. The edit link goes to edit_page (up to its
// first "?"), copy and delete to the page variable "filename" (up to its
// first "?", leading "/" removed). Empty, with "Missing session variables"
// (web, level 5), when "domain" or "filename" is missing.
str html_button_profiles(const http_session& session, const str& edit_page);

// The editor rows of the profile: the empty new-key row first, then one
// row per key by number (decimal numbers as five digits, so 2 comes before
// 10; other numbers by their text after them). Refreshes each key's user
// (in memory) and line (saved) on the way. options: "value visible text"
// entries of the key-type select.
str html_button_rows(const str& profile, const std::vector<str>& options);
// The same rows appended to out (a page body), without an intermediate copy.
void append_html_button_rows(str& out, const str& profile, const std::vector<str>& options);

// The cells of one editor row: fields a, b, c and l followed by the key's
// row id (0 for the new key). Every value is escaped for its attribute.
str html_button_row(int button, const str& number, const str& type, const str& parameter, const str& label,
                    const std::vector<str>& options);

// "number;type;parameter;label\n" per key of the profile by number (read as
// a decimal integer, ties by row id), the last three fields csv-quoted, the
// whole escaped for a single-quoted script string (no raw line end, "<" as
// \x3c).
str button_profile_csv(int domain, const str& profile);
// The same text appended to out.
void append_button_profile_csv(str& out, int domain, const str& profile);

// The sort key of a key number in the editor: the last five characters of
// "0000" and the number when it is a decimal integer, else the number.
str button_number_sort_key(const str& number);
