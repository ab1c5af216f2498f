// The server half of DNSRequest (writer in link/dns_link.h): the lookup
// through the SIP server's resolver (dns_services), answered with
// DNSResponse (ctrl_dns_response) at once from the cache or once the query
// completes. The rules of Type and Adr are those of link/dns_link.h.
//
// soap_dns_request is installed into the link's command table at start-up
// (frame/wiring.cpp); it and its completion run with srv_run_mutex held
// (the sip_thread_queue worker, or the SIP network thread that took the
// answer).
#pragma once

#include "core/str.h"

// Server half: the DNSRequest handler, given its message element's content.
void soap_dns_request(const str& content);

// The completion the resolver runs for one waiting request: key is the Type
// text, one blank and the Adr text.
void soap_dns_request_done(const str& key, const str& arg);

// The resolver's record type code for a Type text: "srv" and "naptr"
// exactly, anything else an A lookup.
int dns_request_type(const str& type);

// How often one request asks the resolver again after a completion that
// left no answer for its canonical name (each time a CNAME step moved the
// name on); beyond that it is answered with an empty Result.
constexpr int dns_request_max_requeries = 16;
