// The voicemail messages of one account (administration and personal
// pages) and the newest call records of the installation or a domain, as
// table rows. Nothing here changes a row.
//
// Locking: caller holds main_mutex (tables messages, cdrt, trunks).
#pragma once

#include "core/str.h"

// One "<tr>...</tr>\r\n" per messages row of the account in table order:
// date, caller, duration, the "?msgdel=" and "message.wav?msg=" links and
// the new, urgent, private and recording icons (administration icons).
str html_mailbox(int account, const str& page);
// The same with the personal pages' icons and a right-aligned duration.
str html_pac_mailbox(int account, const str& page);

// The newest max_rows call records (of the domain when by_domain), oldest
// first: date with year, caller and callee with the local account as
// detail, "(x)" after the callee, duration and trunk name, all escaped.
str html_call_history(bool by_domain, int domain, int max_rows);
