// The digest check of requests that reach the exchange, with its answers:
// a 401 challenge or a 403 refusal, sent by the SIP server (send_packet)
// unless a test routes them elsewhere. The verifier and the nonces are in
// sip/digest.h; the SIP server applies the check to its four kinds of
// protected record (digest_challenge.h).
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

// The common check: false when one Authorization header of the request is
// valid (or there is nothing to check), otherwise a 401 (or a 403 for a
// user without password) has been sent and the result is true. When
// `refused` is given it tells whether that answer was a final refusal (403,
// or the 401 with a Warning to an answer of a nonce this record issued)
// rather than a fresh challenge the caller can still answer.
bool challenge_request(const sip_packet& request, nonce_table& nonces, const str& realm, const str& user,
                       const str& password, bool* refused = nullptr);
// Sends 403 and returns true when a trusted list is given and the source
// of the request is not in it.
bool reject_untrusted_source(const sip_packet& request, const str& trusted);

// The User-Agent of the server's own answers: setting app_user_agent, "/"
// and the version text.
str server_user_agent();

// Where the answers go: send_packet unless a test or a test program routes
// them elsewhere (null restores send_packet). Returns the previous sender,
// null for send_packet.
typedef void (*digest_sender)(const sip_packet& message);
digest_sender set_digest_sender(digest_sender sender);
