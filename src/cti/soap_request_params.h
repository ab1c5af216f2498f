// What the SOAP administration, agent and credit requests share: reading a
// request's child elements in order, the ordered parameter map, the log
// lines that must not show a secret, the two answer children and the check
// of a money amount.
//
// Locking: none of its own; the handlers run with main_mutex held.
#pragma once

#include <functional>
#include <map>

#include "core/str.h"

// Parameter name (lower case) to value, in byte order of the names: the
// order in which a create request applies its parameters.
typedef std::map<str, str> soap_parameters;

// Calls fn with the local name of every child element (prefix removed,
// letter case kept) and its value (entity references decoded), in document
// order. fn returns false to stop reading.
void soap_read_children(const str& content, const std::function<bool(const str&, const str&)>& fn);
// The same with the raw content of each element in place of its value.
void soap_read_raw_children(const str& content, const std::function<bool(const str&, const str&)>& fn);

// True when a parameter name names a secret ("pass" or "pin" in any case):
// its value never reaches the log.
bool soap_secret_name(const str& name);
// Logs "<fmt>" at level 9 with the name and the value, "****" in place of a
// secret value. fmt holds two "%s".
void soap_log_parameter(const char* fmt, const str& name, const str& value);
// "Invalid SOAP message" at level 5 with the request text, secrets masked,
// as its context.
void soap_log_invalid(const str& content);
// A level-5 line on the SOAP facility.
void soap_log5(const str& text);

str soap_ok(bool ok);          // "<Ok>true</Ok>" or "<Ok>false</Ok>"
str soap_index(int id);        // "<Index>id</Index>"

// A money amount the credit arithmetic can hold exactly: an optional "-",
// 1 to 12 digits, and optionally "." with 1 to 9 digits.
bool soap_valid_amount(const str& amount);

