// DNS lookups over the control link. The call-control half has no resolver
// of its own: DNSRequest (Adr, Type, Arg) asks the SIP server's resolver
// (dns_services) for an A, SRV or NAPTR record, and DNSResponse (Adr, Type,
// Result, Arg) brings the cached answer text back with the request's own
// Arg, at once from the cache or once the query completes.
//
// Type selects the record type only when it reads exactly "srv" or
// "naptr"; every other text (also "SRV") is an A lookup and is echoed as
// received; an absent Type reads "a". Requests for one name and type join
// one query and each gets its own DNSResponse. A name without any answer
// gets an empty Result after the resolver's last retry; an empty Adr gets
// no answer at all.
//
// Threads and locks: the srv_ writer and the soap_dns_response handler run
// on the call-control half (main_mutex); ctrl_dns_response on the server
// half with srv_run_mutex held. The DNSRequest handler is the SIP server's
// (sipserver/dns_link.h).
#pragma once

#include "core/str.h"

// Call-control half: writes DNSRequest.
void srv_dns_request(const str& adr, const str& arg, const str& type);
// Server half: writes DNSResponse.
void ctrl_dns_response(const str& adr, const str& type, const str& result, const str& arg);
// Call-control half: the DNSResponse handler; it only reads the answer.
void soap_dns_response(const str& content);
