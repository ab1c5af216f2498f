// The naming rules of domains and accounts as the administration forms
// check them, and the exact domain lookup they use.
//
// The rules have no state (any thread); find_domain_by_alias_name runs with
// main_mutex held.
#pragma once

#include "core/str.h"

// The domain of the first domain_alias row whose name equals the lower-cased
// name; 0 when none (no "localhost" fallback).
int find_domain_by_alias_name(const str& name);
// Not empty; a to z and 0 to 9 anywhere; "." neither first nor right after
// another "."; "-" neither first nor last nor next to a ".".
bool is_valid_domain_name(const str& text);
// Not empty; "+" followed by digits only; otherwise only a to z, 0 to 9,
// "_", "+", "-" and ".".
bool is_valid_account_name(const str& text);
