// Which User-Agent texts belong to telephones that fetch their
// plug-and-play files over HTTP.
//
// pnp_user_agent_patterns is set at start-up and by tests; read with
// main_mutex held.
#pragma once

#include <vector>

#include "core/str.h"

// Patterns of the plug-and-play descriptions ("^snom": texts beginning so).
extern std::vector<str> pnp_user_agent_patterns;

// True when the text matches one of the patterns.
bool is_pnp_user_agent(const str& user_agent);
