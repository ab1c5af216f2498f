// Text for web pages: HTML and script-string escaping. No state, any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/str.h"

// "&#%d;" with the byte's code.
str html_char_reference(unsigned char byte);

// Text for HTML element content: "<", ">" and "&" as character references,
// blanks at the start of a line as "&nbsp;", each line end as "<br>" and a
// line feed. One line end is one CR or LF, optionally followed by one more
// CR or LF (CR LF, LF CR, CR CR and LF LF each give one break). Tabs, double
// quotes and bytes from 0x80 are copied.
str html_escape(const str& text);

// Text for a quoted HTML attribute value: double quote, "<", ">", "&" and
// apostrophe as character references; everything else copied.
str html_attribute_escape(const str& text);
// The same, appended to a plain string (for callers building long texts).
void append_html_attribute_escaped(std::string& out, std::string_view text);

// Body of a double-quoted script string: double quote and backslash get a
// backslash before them; LF and CR are written as \n and \r, and "<" as
// \x3c, so that a value can end neither the string nor the script element.
str escape_js_string(const str& text);

// The row texts in byte order of their keys, each as "<tr>%s</tr>\r\n" when
// wrap is set, else as "%s\r\n". Rows stored under one key are one row.
str join_html_rows(const std::map<str, str>& rows, bool wrap);
