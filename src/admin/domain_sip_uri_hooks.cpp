// Stand-in for the address texts of the administration pages until they are built: only the domain SIP address.
#include "admin/domain_sip_uri.h"

#include "config/identity.h"

str format_domain_sip_uri(int domain, const str& user) {
    return str::format("<sip:%s@%s>", user, get_domain_name(domain));
}
