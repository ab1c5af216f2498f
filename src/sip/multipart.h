// Splitting of MIME multipart bodies (SIP message bodies and e-mails).
#pragma once

#include <vector>

#include "core/str.h"

// The parts of a body between the delimiters "--" + boundary. Text before
// the first delimiter counts as a part when it is not empty; the CR LF after
// a delimiter is not part of the next part; a delimiter followed by "--"
// ends the list; text after the last delimiter found is not a part; a body
// without any delimiter gives no part. Runs in time linear in the body.
std::vector<str> split_multipart(const str& body, const str& boundary);
