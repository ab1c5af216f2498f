// The address-book lists of the domain and personal pages: table rows with
// selection boxes (administration), rows with edit and delete icons
// (personal pages) and cards grouped by initial letter (phone-style page).
// All three show at most maxlen entries (below 1: 10), those with the
// smallest sort keys among the rows that match the search text.
//
// Locking: main_mutex held by the caller (table adrbook is read);
// matches_filter and group_by_letter are pure text functions.
#pragma once

#include <map>

#include "core/str.h"

// True when filter is empty or occurs in text lowered (A-Z only).
bool matches_filter(const str& filter, const str& text);
// Rows of the domain book (domain_book set: user empty) or of the account's
// personal book, keyed by display number. Selection box unless the domain
// book is shown for an account; call icon when account is not 0.
str html_adrbook_list(int domain, int account, const str& search, int maxlen, bool domain_book, const str& page,
                      const str& edit_page);
// Rows of the account's personal book with click-to-dial links, and edit
// and delete icons when both page names are given.
str html_personal_adrbook(int account, const str& search, int maxlen, const str& page, const str& edit_page);
// Cards of the account's personal book keyed by the capitalised last name
// ("Unknown" when empty), grouped by letter.
str html_adrbook_cards(int account, const str& search, int maxlen);
// The cards in key order, a letter heading before each new first letter
// (none before a first key beginning with "0").
str group_by_letter(const std::map<str, str>& cards);
// A decimal text as an int for the list caps: no number reads as 0, values
// beyond the int range are clamped.
int list_cap_number(const str& text);
