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
// on the call-control half (main_mutex); soap_dns_request and its
// completion run with srv_run_mutex held (the sip_thread_queue worker, or
// the SIP network thread that took the answer).
#pragma once

#include "core/str.h"

// Call-control half: writes DNSRequest.
void srv_dns_request(const str& adr, const str& arg, const str& type);
// Server half: the DNSRequest handler, given its message element's content.
void soap_dns_request(const str& content);
// The completion the resolver runs for one waiting request: key is the Type
// text, one blank and the Adr text.
void soap_dns_request_done(const str& key, const str& arg);
// Server half: writes DNSResponse.
void ctrl_dns_response(const str& adr, const str& type, const str& result, const str& arg);
// Call-control half: the DNSResponse handler; it only reads the answer.
void soap_dns_response(const str& content);

// The resolver's record type code for a Type text: "srv" and "naptr"
// exactly, anything else an A lookup.
int dns_request_type(const str& type);

// How often one request asks the resolver again after a completion that
// left no answer for its canonical name (each time a CNAME step moved the
// name on); beyond that it is answered with an empty Result.
constexpr int dns_request_max_requeries = 16;
