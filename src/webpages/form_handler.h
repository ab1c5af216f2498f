// The form handler as the web server calls it; a reduced stand-in until the
// page engine is built (see form_handler_hooks.cpp).
//
// Caller holds main_mutex.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// What the stand-in form handler was given, in order (tests read it).
struct handled_form {
    str page;
    std::map<str, str> fields;
};
extern std::vector<handled_form> handled_forms;
