// The request URI of a destination as dialled or configured: what the
// mailbox, the attendant, the dial plans and the groups send a call to.
//
// No lock of its own; reads the domain's name (caller holds main_mutex).
#pragma once

#include "core/str.h"
#include "sip/uri.h"

// A destination with "user@host" parsed as a URI (scheme sip when it has
// none); anything else becomes sip:destination@domain-name.
sip_uri build_request_uri(const str& destination, int domain);
