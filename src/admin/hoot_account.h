// Whether an account is a paging (hoot) account.
//
// Caller holds main_mutex.
#pragma once

// True when the account's users.type is "hoots"; false for 0.
bool is_hoot(int account);
