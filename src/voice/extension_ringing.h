// How an extension is rung: its ring and voicemail delays, its night hours
// for the cell phones, and whether a call may be forked to its cells.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// The delay that means "no timer": the mailbox delay of an extension whose
// mailbox is off.
constexpr int never_seconds = 100000;

// extensions.mb_enable is not "false".
bool mailbox_enabled(int account);
// Seconds before the no-answer forwarding: the extension's cfn_timeout,
// else its domain's, else 20. Only a plain non-negative number counts.
int extension_ring_timeout(int account);
// Seconds before the mailbox takes the call: mb_timeout of the extension,
// else of its domain, else 20; never_seconds when the mailbox is off.
int extension_mailbox_timeout(int account);
// Whether the cell phones may ring now: cell_night "specify" by the office
// hours, a service-flag account by that flag being "false", else always.
bool extension_is_night(int account);
// Whether the call object may be forked to the account's cell phones; cells
// receives the account's cells rows, cell_time its extensions.cell_time.
bool fork_to_cell_allowed(int cobj, int domain, int account, std::vector<int>& cells_rows, str& cell_time);
// A delay text of at most nine digits as seconds; -1 for anything else.
int parse_delay_seconds(const str& text);
// The account's address as a name-addr ("<sip:...>"), as get_user_name_addr
// chooses it (the given address unchanged where the domain's canon is off).
str target_name_addr(int account, const str& address);
