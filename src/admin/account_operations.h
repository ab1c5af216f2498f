// Account operations that other parts call: the SIP URI of a number in a
// domain for calls the exchange places itself, and the restart of an
// account's phones from the administration pages.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// "<sip:user@domain-name>", the domain name as stored, nothing escaped.
str format_domain_sip_uri(int domain, const str& user);
// For an extension's alias: one general-facility line and check-sync to the
// account's registrations; any other alias is ignored.
void reboot_account_phones(int alias);
