// URL encoding: the texts of query strings and links that the web server,
// the phone files, the e-mails and the star codes all read and write.
//
// No state; any thread.
#pragma once

#include "core/str.h"

// The same text as lines of name, ':' and value (for the header lookups):
// '+' a blank, '&' a line end, '=' a ':', a '%' with two following
// characters one decoded byte.
str url_decode_to_lines(const str& text);

// Letters, digits, '_', '.' and '-' kept, blank as '+', every other byte
// as '%' and two lower-case hex digits.
str url_encode(const str& text);

// One byte of two hex digit characters: a character that is not a hex
// digit counts as 32, and the byte is the low eight bits of
// high * 16 + low.
unsigned char decode_hex_pair(unsigned high, unsigned low);
