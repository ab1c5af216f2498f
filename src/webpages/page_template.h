// The page template engine: expands a stored page, fragment, script or
// export into the request's body. Caller holds main_mutex.
#pragma once

#include "core/str.h"

class http_request;

// Expands the template text of the named page into request.body; sets
// request.status to 403 when a permission command refuses the session
// (the rest of the page is then not expanded). Uses and leaves
// request.skip_depth.
void expand_page_template(http_request& request, const str& text, const str& page);
