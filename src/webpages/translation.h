// Texts of the web pages and e-mails in the reader's language.
//
// No lock of its own; safe on any thread that holds main_mutex.
#pragma once

#include "core/str.h"

// The dictionary text of item on page (empty: any page) in the language;
// the item's name itself when the dictionary has no text for it.
str translate(const str& page, const str& item, const str& language);
// The dictionary text of item on page in the language; empty when the
// dictionary has none.
str lookup_translation(const str& page, const str& item, const str& language);
