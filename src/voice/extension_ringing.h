// How an extension is rung: its night hours for the cell phones and whether
// a call may be forked to its cells; its ring and voicemail delays are read
// through config/extension_delays.h.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "config/extension_delays.h"
#include "core/str.h"

// Whether the cell phones may ring now: cell_night "specify" by the office
// hours, a service-flag account by that flag being "false", else always.
bool extension_is_night(int account);
// Whether the call object may be forked to the account's cell phones; cells
// receives the account's cells rows, cell_time its extensions.cell_time.
bool fork_to_cell_allowed(int cobj, int domain, int account, std::vector<int>& cells_rows, str& cell_time);
// The account's address as a name-addr ("<sip:...>"), as get_user_name_addr
// chooses it (the given address unchanged where the domain's canon is off).
str target_name_addr(int account, const str& address);
