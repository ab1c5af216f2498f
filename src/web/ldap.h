// The LDAP directory service of the web listeners: the bytes of a
// connection accepted on the LDAP port.
//
// Locking: the connection's thread, main_mutex held.
#pragma once

class http_request;

// Consumes the connection's input (requests are taken from its front).
void ldap_handle_input(http_request& request);
