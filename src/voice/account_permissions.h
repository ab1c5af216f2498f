// What an extension may call, and how a ringing leg signals its progress.
//
// Caller holds main_mutex.
#pragma once

#include "calls/call_queries.h"  // ring_response_code
#include "config/account_lists.h"
#include "core/str.h"

// The account's extension column (picom, pcc, pcall, ...) as a list of
// words: empty gives the default; "*" admits all; "a-b" with a, b and the
// target's number all integers admits a <= number <= b; any other word
// admits a target whose number matches it as a dial pattern.
bool account_permits(int account, int target, const str& column, bool default_value);
// The same test on a list text: account_in_list (config/account_lists.h).
// account_in_list of the target in the extension's column (the star codes'
// name for account_permits).
bool extension_permits(int extension, int target, const str& column, bool default_value);


// The extension a number beginning with the domain's mailbox prefix names
// (rest of the number, mb_enable not "false"); 0 otherwise, and 0 with a
// log line when the domain uses external voicemail.
int mailbox_prefix_account(int domain, const str& user);
