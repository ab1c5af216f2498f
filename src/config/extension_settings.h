// The one writer of an extension's settings that takes effect at once: it
// stores one column of the account's extensions record and carries out what
// the column means elsewhere (the macs and cells lookup rows, the wake-up
// call, agent logins, and the announcements of do-not-disturb, forwarding,
// message waiting and passwords to devices, CSTA sessions, e-mail and web
// clients). Reading is get_extension_setting (config/lookup.h).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The row file is written for every column except "active_calls" and
// "avail", which follow the calls (run-time state) and change only in memory.
// True when the stored value changed and was written; false when the new
// value equals the stored one, when a MAC address is bound in another
// domain, for an account without an extensions record, and always for the
// command "agent_login" (which logs the agent in to or out of every agent
// group of its domain and stores nothing). The caller passes extensions.
bool set_extension_setting(int account, const str& column, const str& value);
