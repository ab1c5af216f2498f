// The named conditions of the templates' start_enabled and end_enabled
// blocks: the session's rights, system settings and the installation.
//
// Caller holds main_mutex (settings and tables are read).
#pragma once

#include "core/str.h"

class http_request;

// Whether the condition holds for the request's session; an unknown name
// (compared exactly) is false.
bool is_page_condition_true(http_request& request, const str& name);
