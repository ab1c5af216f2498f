// The SIP address of a user part in a domain, for call objects placed on an
// account's behalf.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// "<sip:user@domain-name>".
str format_domain_sip_uri(int domain, const str& user);
