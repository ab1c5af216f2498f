#include "sipserver/dns_link.h"

#include "core/log.h"
#include "core/timer.h"
#include "link/dns_link.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "sipserver/dns_resolver.h"

namespace {

// The completion with the number of times this request asked again
// (decimal text), so that a name whose canonical form never reaches a
// cached answer (a CNAME loop the cache cannot settle) ends in an answer
// instead of a query after query.
void request_done(const str& key, const str& arg, const str& requeries);

// Answers now from the cache, or leaves the request waiting on the
// resolver for the canonical name.
void answer_or_wait(const str& type, const str& adr, const str& arg, int requeries) {
    int code = dns_request_type(type);
    str name = dns_services.canonical_name(adr);
    str result;
    if (dns_services.lookup(name, code, result)) {
        ctrl_dns_response(adr, type, result, arg);
        return;
    }
    if (requeries > dns_request_max_requeries) {
        if (log_enabled(LOG_SIP, 4))
            write_log(LOG_SIP, 4, str::format("DNS: No answer for %s after %d tries", adr, requeries), str::null);
        ctrl_dns_response(adr, type, str(), arg);
        return;
    }
    str key = type + str(" ") + adr;
    dns_services.resolve(name, code, callback(request_done, key, arg, str(requeries + 1, 0)));
}

void request_done(const str& key, const str& arg, const str& requeries) {
    // The Type never holds a blank when it came from soap_dns_request's
    // key; everything behind the first blank is the Adr as it came.
    int blank = key.find(" ");
    if (blank < 0) return;
    answer_or_wait(key.substr(0, blank), key.substr(blank + 1), arg, requeries.to_int());
}

}  // namespace

int dns_request_type(const str& type) {
    if (type == "srv") return dns_srv;
    if (type == "naptr") return dns_naptr;
    return dns_a;
}

void soap_dns_request(const str& content) {
    str adr, type("a"), arg;
    read_link_values(content, {{"Adr", &adr}, {"Type", &type}, {"Arg", &arg}});
    if (adr.empty()) {
        // Refused by the resolver with its own log line; no answer follows.
        dns_services.resolve(adr, dns_request_type(type), callback(request_done, type, arg, str("0")));
        return;
    }
    answer_or_wait(type, adr, arg, 0);
}

void soap_dns_request_done(const str& key, const str& arg) { request_done(key, arg, str("0")); }
