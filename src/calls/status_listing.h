// The administrator's listing of the calls in progress: every call object
// with all its columns under readable labels, then each of its legs.
//
// Runs in the web connection thread that expands the page, with main_mutex
// held, so the listing is one consistent view of both tables.
#pragma once

#include "core/str.h"

// Table rows (no enclosing table element), each ending in CR LF: 15 per
// call object, then 17 per leg of it. Every value is HTML-escaped. Empty
// when no call is in progress.
str cobj_status_html();
