// The page template engine: expands a stored page, fragment, script or
// export into the request's body, handing {ssi ...} tags to the command
// evaluator, {lng ...} tags to the dictionary and {loop start ...} ..
// {loop end} blocks to the loop expander.
//
// Runs on the web connection's thread with main_mutex held for the whole
// request; no lock or state of its own. Everything it changes belongs to
// the request: body (appended to), status (a value other than 200 ends
// every expansion of the request) and skip_depth (open false conditions:
// while not 0 nothing is written).
#pragma once

#include <vector>

#include "core/str.h"

class http_request;

// Expands the template text of the named page into request.body.
void expand_page_template(http_request& request, const str& text, const str& page);

// Writes the rows of one loop block (each row through expand_page_template
// of a copy of the body). Called also inside a disabled block.
void expand_page_loop(http_request& request, const str& arguments, const str& body, const str& page);
// The loop types expand_page_loop knows (word 1 of "{loop start"); any
// other is "Unknown loop type".
std::vector<const char*> page_loop_names();
