// The provisioning template engine: the provisioning evaluator with its
// control keywords and value variables. The placeholder cutter it shares
// with the plain expander, next_template_token, and expand_template itself
// are config/pnp_entries.h's.
//
// expand_pnp_template reads the configuration tables and settings: the caller
// holds main_mutex. next_template_token, expand_template and
// escape_for_encoding keep no state and run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "config/pnp_entries.h"
#include "core/str.h"

// The value XML-escaped when the encoding is "xml", else unchanged.
str escape_for_encoding(const str& value, const str& encoding);

// Evaluates a provisioning template for the entry `name` (empty when the name
// is not a key of pnp_entries), the accounts of the phone and the request
// attributes ("ip", "mac", "filename" and the query parameters). index is
// the level's loop index (1 at the top).
//
// Limits that keep bad templates and table rows harmless: "parameter" nests
// at most pnp_max_parameter_depth levels (deeper ones write nothing); the
// whole output is bounded by pnp_max_output bytes, past which the evaluation
// stops and the result is empty ("PnP template output of %s is too big").
str expand_pnp_template(const str& text, const str& name, const str& encoding, const std::vector<int>& accounts,
                        const std::map<str, str>& attributes, int64_t index);

constexpr int pnp_max_parameter_depth = 8;
constexpr int pnp_max_output = 4 * 1024 * 1024;

// A decimal number as the templates write FIRST, END and loop-count offsets:
// optional sign, digits up to the first other byte, saturating at the
// 64-bit limits instead of wrapping; 0 when there is no digit.
int64_t template_number(const str& text);
