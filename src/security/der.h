// ASN.1 DER primitives of the certificate code: two readers with different
// contracts and a writer. The readers take the bytes still to be read and
// give them back holding only what follows the element read. Stateless;
// any thread.
#pragma once

#include "core/str.h"

// Takes the element of the expected tag from the front of rest and returns
// its content; empty when it is not there. Zero bytes in front of an
// element are passed over (and stay dropped), which steps over the
// unused-bits byte of a BIT STRING. Long lengths take (byte & 0x0F) length
// bytes; a length past the end gives everything after the header.
str der_read(int tag, str& rest);

// Takes the next element of any tag. On malformed input the tag is 0, the
// content empty, rest emptied, and "Certificate: Cannot read certificate"
// or "Certificate: Cannot read %d bytes of certificate" logged (web, 4).
void der_next(str& rest, int& tag, str& content);

// Tag, length (short form up to 127, else 0x82 or 0x83 with two or three
// length bytes) and content.
str der_encode(int tag, const str& content);
