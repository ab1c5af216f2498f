// Small helpers shared by the exchange's SOAP and XML readers and writers:
// the envelope around a SOAP body (the internal control link and the SOAP
// interface write the same text) and the local part of an element name.
#pragma once

#include <functional>

#include "core/str.h"

// The start tag of the envelope with its two namespace declarations (the
// SOAP 1.1 envelope namespace bound to "env", the exchange's own namespace
// bound to "sns"), nothing between the attributes but one blank each.
extern const str soap_envelope_start;
// "</env:Envelope>" and CR LF, the only line break of an envelope.
extern const str soap_envelope_end;

// The envelope text around a body: the start tag, "<env:Body>", the body,
// "</env:Body>", the end tag. The pair of Body tags is written also around
// an empty body. No XML declaration, no white space between the tags.
str soap_envelope(const str& body);

// The local part of an element name: the second of its words separated by
// ":" (a run of ":" counts as one, a leading ":" is skipped); the whole name
// when there is no second word. "sns:DBGet" gives "DBGet", "a::b" gives "b",
// "DBGet" and ":x" stay as they are.
str strip_name_prefix(const str& name);

// "true" or "false".
str bool_to_text(bool flag);

class xml_node;
// Walks the child elements of an element's raw content in document order:
// for each one with a name, fn gets its local name (prefix stripped, lower
// case) and the parsed element. Nothing is read twice and nothing recurses,
// so deep or long input costs time in proportion to its length only.
void for_each_soap_child(const str& content, const std::function<void(const str&, const xml_node&)>& fn);
