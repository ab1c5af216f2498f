// Interim declarations until the dictionary, escaping and page-condition
// files of the page engine are merged; the real headers replace this one.
#pragma once

#include "core/str.h"

class http_request;
class http_session;

str translate_for_session(http_request& request, const str& page, const str& item);
void set_translation(const str& page, const str& item, const str& language, const str& text);
bool is_session_language(http_request& request, const str& language);
bool is_page_condition_true(http_request& request, const str& name);
str html_attribute_escape(const str& text);
str escape_js_string(const str& text);
str get_value_reference(http_session& session, const str& reference);
