// Query strings, URL-encoded and multipart form bodies and the separator
// of uploaded CSV texts (URL encoding itself: core/url_text.h).
//
// The text helpers have no state and run on any thread; parse_multipart_form_data
// hands the fields to the form handler and so runs with main_mutex held.
#pragma once

#include <map>

#include "core/str.h"
#include "core/url_text.h"

class http_request;

// Stores the name=value pairs of a query or URL-encoded form text into
// fields: '+' is a blank, '&' or '?' ends a pair, '=' ends the name, a '%'
// with two following characters is one decoded byte. Names are lower-cased,
// blanks around values dropped, a later pair overwrites an earlier one of
// the same name, and a pair without a name (a bare word) is dropped.
void parse_query_string(const str& text, std::map<str, str>& fields);

// url_decode_to_lines, url_encode and decode_hex_pair: core/url_text.h.

// Cuts a multipart/form-data body at its boundary into fields (a file's
// bytes are its field's value) and hands them with the request text to
// http_request::handle_form. A body without its end mark is logged and
// handed on to nobody. Caller holds main_mutex.
void parse_multipart_form_data(http_request& request, const str& request_text, const str& body,
                               const str& boundary);

// The fields parse_multipart_form_data would hand on; false (with the log
// line) when the end mark is missing.
bool decode_multipart_fields(const str& body, const str& boundary, std::map<str, str>& fields);

// ',', TAB or ';': the separator of the first line of a CSV text.
char detect_csv_separator(const str& text);
