// Digest authentication of requests that reach the exchange (HTTP digest
// with MD5, RFC 2617, without qop): the challenge, the verifier of the
// credentials, the nonces, and the refusal of sources outside a trusted
// list. The SIP server applies them to its four kinds of protected record
// (sipserver/digest_challenge.h).
//
// A check either lets the request through (false: the caller goes on with
// it) or answers it itself with 401 or 403 (true: the caller drops it).
// Everything here runs with srv_run_mutex held; the records' nonce tables
// have no lock of their own.
//
// Failed attempts reach the IP access list's failure blocking through the
// receive path, which counts every request once; nothing here reports them
// a second time.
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

// The common check: false when one Authorization header of the request is
// valid (or there is nothing to check), otherwise a 401 (or a 403 for a
// user without password) has been sent and the result is true.
bool challenge_request(const sip_packet& request, nonce_table& nonces, const str& realm, const str& user,
                       const str& password);
// Sends 403 and returns true when a trusted list is given and the source
// of the request is not in it.
bool reject_untrusted_source(const sip_packet& request, const str& trusted);

// The User-Agent of the server's own answers: setting app_user_agent, "/"
// and the version text.
str server_user_agent();

// Where the answers go: send_packet unless a test or a test program routes
// them elsewhere. Returns the previous sender.
typedef void (*digest_sender)(const sip_packet& message);
digest_sender set_digest_sender(digest_sender sender);
