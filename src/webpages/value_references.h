// Value references of the page commands (a configuration cell named in a
// short text), the rows of the IP access list, and octal escaping for
// script strings.
//
// Caller holds main_mutex (tables, dictionary and session are read).
#pragma once

#include "core/str.h"

class http_session;

// "table:column:variable": the column of the table's row whose id the page
// variable holds; "anything:column": the column of the viewed account's own
// record (page variable "id", its type's table). Runs of ":" count as one
// and a leading ":" is skipped. Empty when the row, table or column cannot
// be found; a page variable read that did not exist is created empty.
str get_value_reference(http_session& session, const str& reference);

// The table rows of the IP access list, ordered by the two-digit mask and
// the address (equal keys: the later row); address and reason escaped for
// the page, the type translated on the page in the language.
str access_list_rows(const str& page, const str& language);

// The text with double quote, "<", ">", "&", apostrophe and every byte below
// 32 written as octal_escape_byte; all else (backslash, bytes from 0x80)
// copied.
str js_octal_escape(const str& text);

// A backslash and the byte's three octal digits, most significant first.
str octal_escape_byte(unsigned char byte);
