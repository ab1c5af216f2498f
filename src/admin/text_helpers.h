// Small text services of the administration module: appending to a named
// file, "name (detail)", single-quote escaping for the CSV exports, and the
// times of a call record.
//
// Locking: get_cdr_times reads table cdrt with main_mutex held; the others
// have no state.
#pragma once

#include "core/str.h"

// The path trimmed of blanks, TABs, CR and LF; false when empty, else the
// result of appending the text (missing directories are made).
bool append_to_named_file(const str& path, const str& text);
// "text (detail)", the text alone when the detail is empty.
str format_name_with_detail(const str& text, const str& detail);
// CR dropped; a backslash before each quote, backslash and line feed, the
// line feed written as "n".
str escape_single_quotes(const str& text);
// start = column s; when s and c are set, duration = e - c (unsigned
// decimal); otherwise duration stays as the caller set it.
void get_cdr_times(int record, str& start, str& duration);
