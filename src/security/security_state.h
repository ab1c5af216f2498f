// What start-up, the web connections and the status dump need of the
// security subsystem: the AES tables (security/aes.h), the trusted
// certificates and the certificate store (security/trusted_certificates.h,
// security/x509.h), the names a TLS server asks client certificates from,
// and the size of the TLS session cache (security/tls.h).
#pragma once

#include <vector>

#include "core/str.h"
#include "security/aes.h"
#include "security/tls.h"
#include "security/trusted_certificates.h"
#include "security/x509.h"

// Names a TLS server asks clients to present certificates from: the same
// list as tls::distinguished_names.
extern std::vector<str>& tls_distinguished_names;
