// PEM armour: the blocks between a begin and an end marker line, decoded
// from Base64. Stateless; any thread.
#pragma once

#include <vector>

#include "core/str.h"

// Labels as the system uses them (upper case, single blanks).
extern const char pem_begin_certificate[];   // "BEGIN CERTIFICATE"
extern const char pem_end_certificate[];     // "END CERTIFICATE"
extern const char pem_begin_rsa_key[];       // "BEGIN RSA PRIVATE KEY"
extern const char pem_end_rsa_key[];         // "END RSA PRIVATE KEY"

// The decoded content of every block of the text, in text order. A marker
// line is one whose first non-blank byte is "-"; its label (dashes at both
// ends removed, upper-cased) is compared with the labels given. Markers of
// other labels are ignored; a text without the begin label gives nothing.
std::vector<str> pem_decode(const str& text, const str& begin_label, const str& end_label);
