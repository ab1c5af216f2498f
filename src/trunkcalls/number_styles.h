// The number style of a trunk and the addresses of an outgoing trunk call:
// how a "+" number is written for the trunk (trunks.glob with the country
// and area code of the trunk's domain), the calling number a local caller
// presents (remote_party, the caller-ID list, prefix), and the From, To,
// identity, request URI and outbound proxy built from the trunk's settings.
//
// These only read tables and never fail: what cannot be converted comes
// back as it came. Caller holds main_mutex.
#pragma once

#include "core/str.h"

struct trunk_call_address_set {
    str from;             // name-addr
    str to;               // name-addr
    str identity;         // name-addr
    str request_uri;      // the To's URI
    str outbound_proxy;   // "sip:" URI, or empty
};

// A number beginning with "+" in the trunk's style; anything else unchanged.
str trunk_format_number(int trunk, const str& number);
// An address rewritten into telephone numbers for the trunk (unchanged when
// the trunk's tel is "false" or the address is an outside party). emergency
// asks for the caller's emergency number; to_address marks the To, which
// takes the registrar as host.
str trunk_format_address(int domain, int trunk, bool emergency, const str& address, bool to_address);
// From, To, identity, request URI and outbound proxy of a call by the
// caller through the trunk.
trunk_call_address_set trunk_call_addresses(int trunk, int caller, const str& from, const str& to);
