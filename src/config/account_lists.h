// Account lists as the extension columns and the groups write them: which
// accounts a list text admits. The permissions of an extension (what it
// may call) and the provisioning variables read lists alike.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Is the account's name admitted by the list text? Words are blank-separated:
// empty gives the default; "*" admits all; "a-b" with a, b and the account's
// number all integers admits a <= number <= b; any other word admits an
// account whose number matches it as a dial pattern.
bool account_in_list(int account, const str& list, bool default_value);
