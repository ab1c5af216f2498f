// Builds X.509 certificates for the certificate tests: names, dates,
// version, extensions and signature algorithm chosen per test, signed with
// our own RSA private operation and a real 1024-bit key (the built-in
// certificate's key serves as the key of every test certificate).
#pragma once

#include <string>

#include "core/str.h"
#include "core/text.h"
#include "security/builtin_certificate.h"
#include "security/der.h"
#include "security/md5.h"
#include "security/rsa.h"
#include "security/sha1.h"
#include "security/x509.h"

namespace cert_test {

inline std::string S(const str& s) { return s.to_string(); }

inline certificate test_key() {
    certificate c;
    c.set_pem(str("default"), str(), str(builtin_private_key));
    return c;
}

// One RDN (a SET with one attribute).
inline str rdn(const std::string& value, int string_tag = 0x13, const str& oid = oid_common_name) {
    str attribute = der_encode(0x06, oid) + der_encode(string_tag, str::from(value));
    return der_encode(0x31, der_encode(0x30, attribute));
}

inline str name_of(const std::string& cn) { return der_encode(0x30, rdn(cn)); }

struct spec {
    int version = 3;                            // 1: no [0] field
    std::string issuer = "Test CA";
    std::string subject = "Test CA";
    std::string not_before = "000101000000Z";   // UTCTime
    std::string not_after = "491231235959Z";
    int ca = 1;                                 // 1 cA true, 0 cA false, -1 no extensions
    str signature_oid = oid_sha1_with_rsa;
    bool bad_padding = false;                   // digest right, padding wrong
};

inline str sign_block(const str& digest_info, int k, bool bad_padding) {
    str block('\xff', k);
    block.set_at(0, 0);
    block.set_at(1, bad_padding ? 2 : 1);
    int zero = k - digest_info.length() - 1;
    block.set_at(zero, 0);
    str out = block.left(zero + 1) + digest_info;
    return out;
}

// DER certificate signed by signer (key_* fields) with subject key of
// subject_key (key_n, key_e).
inline str build(const spec& s, const certificate& signer, const certificate& subject_key) {
    str algorithm = der_encode(0x30, der_encode(0x06, s.signature_oid) + str("\x05\x00", 2));
    str tbs;
    if (s.version == 3) tbs += der_encode(0xa0, der_encode(0x02, str("\x02", 1)));
    tbs += der_encode(0x02, str("\x01\x23", 2));
    tbs += algorithm;
    tbs += name_of(s.issuer);
    tbs += der_encode(0x30, der_encode(0x17, str::from(s.not_before)) + der_encode(0x17, str::from(s.not_after)));
    tbs += name_of(s.subject);
    str rsa_public = der_encode(0x30, der_encode(0x02, subject_key.key_n) + der_encode(0x02, subject_key.key_e));
    str key_algorithm = der_encode(0x30, der_encode(0x06, str("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9)) +
                                             str("\x05\x00", 2));
    tbs += der_encode(0x30, key_algorithm + der_encode(0x03, str("\x00", 1) + rsa_public));
    if (s.ca >= 0) {
        str bc = s.ca ? der_encode(0x30, str("\x01\x01\xff", 3)) : der_encode(0x30, str());
        str ext = der_encode(0x30, der_encode(0x06, str("\x55\x1d\x13", 3)) + str("\x01\x01\xff", 3) +
                                       der_encode(0x04, bc));
        tbs += der_encode(0xa3, der_encode(0x30, ext));
    }
    str tbs_der = der_encode(0x30, tbs);
    str digest_info;
    if (s.signature_oid == oid_md5_with_rsa)
        digest_info = str("\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10", 18) + md5(tbs_der);
    else
        digest_info = str("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15) + sha1(tbs_der);
    rsa_key k;
    k.set_private_key(signer.key_d, signer.key_e, signer.key_n, signer.key_p, signer.key_q);
    int modulus_length = vint(signer.key_n).to_bytes(0).length();
    str signature = k.decrypt(sign_block(digest_info, modulus_length, s.bad_padding));
    while (signature.length() < modulus_length) signature = str("\x00", 1) + signature;
    return der_encode(0x30, tbs_der + algorithm + der_encode(0x03, str("\x00", 1) + signature));
}

inline str pem_of(const str& der) {
    return str("-----BEGIN CERTIFICATE-----\r\n") + base64_encode(der, 16) + str("\r\n-----END CERTIFICATE-----\r\n");
}

}  // namespace cert_test
