// What start-up, the web connections and the status dump need of the
// security subsystem: the AES tables (security/aes.h), the trusted
// certificates of "certs", the certificate store, the names a TLS server asks
// client certificates from, and the size of the TLS session cache. Reduced
// stand-ins until X.509 and TLS are built: the store keeps the texts it is
// given without parsing them.
//
// Locking: the store has its own lock (certificate::m).
#pragma once

#include <map>
#include <vector>

#include "core/mutex.h"
#include "core/str.h"
#include "security/aes.h"

// Reads the ".cer" files of the directory "certs".
void load_trusted_certificates();

struct certificate {
    str role;
    str name;
    str chain;        // PEM certificate chain
    str private_key;  // PEM private key, may be empty
    str issuer;
    str subject;

    // Store keyed by role, " " and the lower-case name; the built-in
    // certificate under "default".
    static std::map<str, certificate> certmap;
    static mutex m;
    // Puts the built-in certificate into the store.
    static void load_default();
    // Stores a certificate for the role and name; the stored record.
    static certificate store(const str& role, const str& name, const str& chain, const str& private_key);
};

// Names a TLS server asks clients to present certificates from.
extern std::vector<str> tls_distinguished_names;

// Entries of the TLS session cache.
int tls_sessions_size();
