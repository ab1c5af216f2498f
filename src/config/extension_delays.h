// An extension's ring and voicemail delays: how long its phones ring before
// the no-answer forwarding, and before the mailbox takes the call. The
// attendant rings by them and the extension status mail shows them, so they
// are read here, with the tables.
//
// Caller holds main_mutex.
#pragma once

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
// A delay text of at most nine digits as seconds; -1 for anything else.
int parse_delay_seconds(const str& text);
