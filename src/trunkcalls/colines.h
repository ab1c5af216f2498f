// CO lines: a trunk divided into named lines, each an account of type
// "colines" whose type record is the colines row (users.id is the row id).
// A line is free, seized from a telephone (user and ts set) or busy with a
// call (leg set). The line list of a trunk, as the trunk forms and exports
// write it, is blank-separated "name" or "name:type" entries, type "i"
// (incoming only), "o" (outgoing only) or anything else (both).
//
// Caller holds main_mutex. Log lines: trunk facility, level 7, except the
// failed creation (application facility, level 4).
#pragma once

#include <cstdint>

#include "core/str.h"
#include "messaging/coline_unseize.h"

// Makes the trunk's CO lines match the line list: lines named in the list
// are kept (type and the dialog permission updated), the others deleted
// with their accounts, the new ones created in the domain. An empty list
// deletes them all. A line whose account cannot be created ends the update;
// the lines before it remain.
void trunk_update_colines(int trunk, const str& lines, const str& permission, int domain);
// The inverse: the trunk's line list and the dialog permission of its first
// line with an account.
void trunk_colines_list(int trunk, str& lines, str& permission);

// Chooses the CO line (colines row) for a call through the trunk, not of
// the excluded line type ("o" for an incoming call, "i" for an outgoing
// one), for the calling account (0: none) or by the line's name (empty:
// any). True with line 0 when the trunk has no CO lines; true with the
// line; false when no line can be had, after the administrator e-mail.
bool coline_allocate(int trunk, const str& excluded_type, int& line, int account, const str& name);

// coline_check_seize_timeout, colines_check_seizures and set_coline_clock
// (messaging/coline_unseize.h): the seizure time-out that allocation checks.
