// Account operations that other parts call: the restart of an account's
// phones from the administration pages.
//
// Locking: caller holds main_mutex.
#pragma once

#include "config/identity.h"
#include "core/str.h"

// format_domain_sip_uri: config/identity.h.

// For an extension's alias: one general-facility line and check-sync to the
// account's registrations; any other alias is ignored.
void reboot_account_phones(int alias);
