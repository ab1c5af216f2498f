// What start-up, the web connections and the status dump need of the
// security subsystem: the AES tables, the names a TLS server asks client
// certificates from, and the size of the TLS session cache. Reduced
// stand-ins until AES and TLS are built. The trusted certificates and the
// certificate store are real (trusted_certificates.h, x509.h).
#pragma once

#include <vector>

#include "core/str.h"
#include "security/trusted_certificates.h"
#include "security/x509.h"

// Builds the AES tables once.
void aes_init_tables();
// Names a TLS server asks clients to present certificates from.
extern std::vector<str> tls_distinguished_names;

// Entries of the TLS session cache.
int tls_sessions_size();
