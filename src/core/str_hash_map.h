// Texts by name where order does not matter (a session's page variables):
// found by hash, and looked up by a string_view without making a str.
#pragma once

#include <unordered_map>

#include "core/str.h"

using str_hash_map = std::unordered_map<str, str, str_hash, str_equal>;
