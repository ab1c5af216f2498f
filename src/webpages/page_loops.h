// The page loops ({loop start kind limit} .. {loop end}): the recent calls
// of the account being viewed and its phone book, each row's values put
// into page variables before the body is expanded for it.
//
// Caller holds main_mutex (the template engine's caller); keypad_digits is
// a pure text function.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// One entry of the phone book.
struct phone_book_entry {
    str first_name, last_name, name, number, display;
};
// Entries by sort key "last first number", compared byte by byte.
using phone_book = std::map<str, phone_book_entry>;

// One key-pad digit per byte: letters as on the E.161 pad (ABC 2 .. WXYZ 9),
// every other byte "0".
str keypad_digits(const str& text);
// Adds the entries of the adrbook rows (in the given order) that have a
// name, pass the match and have a number, at most limit of them.
void add_address_book_entries(phone_book& book, const std::vector<int32_t>& rows, const str& match, int limit);
// The personal book of the account (its number as text) and the domain
// book (user empty) of the domain (its number as text).
void add_personal_book_entries(phone_book& book, const str& account, const str& match, int limit);
void add_domain_book_entries(phone_book& book, const str& domain, const str& match, int limit);
