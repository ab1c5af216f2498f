// The semicolon-separated account list of a domain (page command
// list_users).
//
// Caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"

// One line per account of the domain: name;display name;type label;"MAC";
// "endpoint id" and CR LF, name and display name quoted when they need it,
// MAC and endpoint id only for extensions. Lines come in the order of the
// names padded with blanks in front to 10 characters (short names first,
// numbers by value); a type missing from labels has an empty label.
str get_users_csv(int domain, const std::map<str, str>& labels);
