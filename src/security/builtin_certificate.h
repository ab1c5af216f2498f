// The default built-in certificate of this build: the chain in the order a
// TLS server sends it (end-entity certificate first, then its CA), the
// end-entity certificate's PKCS#1 RSA private key, and the CA certificate
// alone with its common name. PEM texts with CRLF line ends.
#pragma once

extern const char builtin_ca_name[];
extern const char builtin_ca_certificate[];
extern const char builtin_certificate[];
extern const char builtin_private_key[];
