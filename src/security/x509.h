// certificate: an X.509 chain in DER with the names and RSA public key of
// the certificate it describes, optionally with that certificate's PKCS#1
// RSA private key; and the store of such records by role and name.
//
// Chain order: as TLS sends it (RFC 5246 7.4.2), the certificate the record
// describes first, each later one certifying the one before. Building a
// record walks the list from its last certificate to its first. Under the
// roles "client" and "server" the walk verifies: the last certificate's
// issuer must be a stored trust anchor of the same role (found by its
// common name), every signature must be a complete PKCS#1 type-1 block
// with the DigestInfo of SHA-1 or MD5, every certificate must be inside its
// validity period, and every certificate that signs another must be a CA
// (basicConstraints cA), except a copy of the trust anchor itself. Under
// every other role the chain is only parsed.
//
// A record is a value: built by one thread, then only copied and read;
// copies share their str buffers. The store has its own lock,
// certificate::m, taken only around the map access; records are built
// before it is taken and copies are handed out. Verification looks up the
// store, so a record is never built while certificate::m is held.
#pragma once

#include <map>
#include <vector>

#include "core/mutex.h"
#include "core/str.h"

class certificate {
public:
    std::vector<str> chain;   // DER certificates, described one first
    str issuer;               // content of the issuer Name of chain[0]
    str subject_name;         // content of the subject Name of chain[0]
    str common_name;          // der_common_name of that subject
    str modulus;              // RSA public key of chain[0], big-endian,
    str exponent;             // leading zero bytes removed
    str key_der;              // DER of the PKCS#1 RSAPrivateKey, or empty
    str key_n, key_e, key_d, key_p, key_q;   // INTEGER contents as they stand

    certificate() {}
    certificate(const str& role, const str& der);
    certificate(const str& role, const std::vector<str>& der_chain, const str& private_key_der);

    // Fills the record from a PEM chain and, when key_pem is not empty, a
    // PEM "RSA PRIVATE KEY" block (PKCS#8 and other key types are refused
    // with the log line of read_private_key).
    void set_pem(const str& role, const str& certificate_pem, const str& key_pem);
    // Parses and, for "client" and "server", verifies the chain; the name
    // and key fields are written only when the whole chain passed.
    void parse_chain(const str& role);
    // Reads key_der into key_n .. key_q; false with "Cannot read private
    // RSA key" (TLS, 5) when it is not a version-0 PKCS#1 key.
    bool read_private_key();
    // The DER of chain[0]; empty for an empty chain.
    str first_certificate() const { return chain.empty() ? str() : chain[0]; }

    // Roles.
    static const str c_domain;             // "domain": presented for a domain name
    static const str c_server;             // "server": trusted issuer of servers
    static const str c_client;             // "client": trusted issuer of clients
    static const str c_default;            // "default": the built-in certificate
    static const str c_rejected_server;    // "rs"
    static const str c_rejected_client;    // "rc"

    // The store: key = role, " ", lower-case name; the built-in record
    // under the bare key "default". Guarded by m.
    static std::map<str, certificate> certmap;
    static mutex m;

    // Builds a record (parse only) and puts it under role and name,
    // replacing what was there; returns the record.
    static certificate store(const str& role, const str& name, const str& certificate_pem, const str& key_pem);
    static void remove(const str& role, const str& name);
    static bool exists(const str& role, const str& name);
    // A copy of the entry; for role "domain" without one, the built-in
    // record; an empty record when nothing is found.
    static certificate find(const str& role, const str& name);
    // Puts the built-in certificate (settings "builtin_certificate" and
    // "builtin_private_key", defaults of this build) under "default".
    static void load_default();
    // The texts load_default uses (the settings' values).
    static str builtin_certificate_pem();
    static str builtin_private_key_pem();
    // Registers those two settings; idempotent. Done before the settings
    // file is loaded, so its values are claimed before any save.
    static void register_settings();
};

// The common name of the content of a DER Name: the value of the last
// commonName or organizationalUnitName attribute (first attribute of each
// RDN only) read as TeletexString or PrintableString; empty when none.
str der_common_name(const str& name);

// Object identifiers as DER content bytes.
extern const str oid_common_name;
extern const str oid_organizational_unit;
extern const str oid_md5_with_rsa;
extern const str oid_sha1_with_rsa;
