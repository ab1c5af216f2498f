#include "config/request_uri.h"

#include <string_view>

#include "config/identity.h"

sip_uri build_request_uri(const str& destination, int domain) {
    // "text@more": leading "@" skipped, a run of "@" one cut.
    std::string_view v = destination.view();
    size_t i = 0;
    while (i < v.size() && v[i] == '@') i++;
    while (i < v.size() && v[i] != '@') i++;
    while (i < v.size() && v[i] == '@') i++;
    sip_uri uri;
    if (i < v.size()) {
        uri.set(destination);
        if (uri.get_scheme().empty()) uri.set_scheme(str("sip"));
        return uri;
    }
    uri.set_scheme(str("sip"));
    uri.set_user(destination);
    uri.set_host(get_domain_name(domain));
    return uri;
}
