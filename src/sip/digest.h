// Digest authentication of requests that reach the exchange (HTTP digest
// with MD5, RFC 2617, without qop): the nonces and the verifier of the
// credentials. The check that answers a request with 401 or 403 is the SIP
// server's (sipserver/digest_check.h), applied to its four kinds of
// protected record (sipserver/digest_challenge.h).
//
// Everything here runs with srv_run_mutex held; the records' nonce tables
// have no lock of their own.
#pragma once

#include "core/str.h"
#include "sip/digest_state.h"
#include "sip/packet.h"

// A new nonce: 32 lower-case hex digits from the kernel's random source.
str make_nonce();
// A new client nonce: 8 lower-case hex digits.
str make_cnonce();

// The outcome of checking one Authorization value.
struct digest_verdict {
    bool considered = false;    // the value named the expected user, or none
    bool valid = false;         // right response with a live nonce (now removed)
    bool nonce_known = false;   // a live nonce met a wrong response
    bool stale = false;         // right response, but the nonce had expired
    str nonce;                  // the nonce the value named
};

// Checks one Authorization value against the expected realm, user and
// password (the scheme word is not compared, the realm, qop, nc and cnonce
// parameters are not read; a missing username or uri means the expected
// user or the request URI). A valid value removes its nonce from the table,
// and so does a right response with an expired nonce.
digest_verdict check_digest_credentials(const str& credentials, const str& method, const str& uri,
                                        const str& realm, const str& user, const str& password,
                                        nonce_table& nonces, rtimestamp now);
// The same with the verdict folded: true when valid; nonce_known is set for
// a value that named the expected user (or none) and is left alone otherwise.
bool verify_digest_credentials(const str& credentials, const str& method, const str& uri, const str& realm,
                               const str& user, const str& password, nonce_table& nonces, bool& nonce_known);
