// The calls in progress (one per call object): the XML list the web client
// polls and the rows of the calls page, each with a link that ends the call.
//
// Locking: main_mutex held by the caller (cobjs, legs, trunks and the
// account and domain tables are read).
#pragma once

#include "core/str.h"

// "<Calls>" with one "<Call>" element per call object in row order, then
// "</Calls>". With by_domain only the domain's calls, in its zone and
// language; else every call in the system's. page is not used.
str xml_current_calls(bool by_domain, const str& page, int domain);
// One "<tr>..</tr>\r\n" row per call object in ascending id, the last cell
// a "page?delete_call=<id>" link; empty text without calls.
str html_active_calls(bool by_domain, const str& page, int domain);
