// LDAP stand-in: the received bytes are dropped; completed by the LDAP directory work.
#include "web/http_request.h"
#include "web/ldap.h"

void ldap_handle_input(http_request& request) { request.input = str(); }
