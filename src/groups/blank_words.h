// The words of a blank-separated setting (hunt stages, night pairs, orbit
// and pickup lists): blanks and tabs separate, empty words are left out.
//
// No state; any thread.
#pragma once

#include <vector>

#include "core/str.h"

std::vector<str> blank_words(const str& list);
