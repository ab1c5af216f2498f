// The SOAP requests on the configuration tables: DBIndex (next free row id),
// DBGet (cells of one row), DBSearch (row ids matching up to three equal
// cells) and DBSet (write cells, create a row or delete one). They reach a
// table only by a name is_table_name accepts (never "legs" or "webpages"),
// and a column only by a name the table has; a name or value from the
// request is looked up, never spliced into anything, and every name and
// value in the answer is escaped.
//
// Row ids: an Index is a row only from 1 to max_soap_row_id; an Index
// outside that range (negative, larger, or too large to read) names no row.
//
// Locking: called with main_mutex held (it guards every table).
#pragma once

#include "core/str.h"

constexpr int max_soap_row_id = 100000000;

str soap_api_db_index(const str& content);
str soap_api_db_get(const str& content);
str soap_api_db_search(const str& content);
str soap_api_db_set(const str& content);

// Reads a decimal number as the requests give it (leading blanks and tabs,
// an optional sign, digits up to the first other byte; no digits is 0).
// False when the value does not fit between low and high; value untouched.
bool read_soap_number(const str& text, int64_t low, int64_t high, int64_t& value);
