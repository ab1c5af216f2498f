// The dictionary's texts in the language a web session chose ("langsel");
// the dictionary itself is config/translation.h's.
//
// Caller holds main_mutex.
#pragma once

#include "config/translation.h"
#include "core/str.h"

class http_request;

// translate in the language the session chose ("langsel"); English without
// a session or choice.
str translate_for_session(http_request& request, const str& page, const str& item);

// The same text appended to out (a page's answer being written).
void append_translation_for_session(http_request& request, const str& page, std::string_view item, str& out);

// Whether the request's session reads the language (without a session, or
// without a choice, only "en").
bool is_session_language(http_request& request, const str& language);
