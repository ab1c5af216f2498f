#include "sip/digest.h"

#include "core/random.h"
#include "security/hash_text.h"
#include "sip/chars.h"
#include "sip/constants.h"

// Nonces must not be guessable: they come from the kernel's random source.
str make_nonce() { return random_hex(32); }
str make_cnonce() { return random_hex(8); }

static const str lws_set(" \t\r\n");

digest_verdict check_digest_credentials(const str& credentials, const str& method, const str& uri_given,
                                        const str& realm, const str& user, const str& password,
                                        nonce_table& nonces, rtimestamp now) {
    digest_verdict v;
    str params = credentials.rest_from_word(1, lws_set);
    str response = find_param_value(params, c_response, ',');
    v.nonce = find_param_value(params, c_nonce, ',');
    str username = find_param_value(params, c_username, ',');
    str uri = find_param_value(params, c_uri, ',');
    if (uri.empty()) uri = uri_given;
    if (!username.empty() && username != user) return v;
    v.considered = true;

    nonce_table::state state = nonces.lookup(v.nonce, now);
    if (state == nonce_table::unknown) return v;

    str expected = compute_digest_response(v.nonce, user, realm, password, method, uri, str(), str(), str());
    bool right = expected == response;
    if (state == nonce_table::expired) {
        // An expired nonce is dead either way; a right answer only tells the
        // client to retry with a fresh one without asking its user.
        nonces.remove(v.nonce);
        v.stale = right;
        return v;
    }
    if (right) {
        nonces.remove(v.nonce);
        v.valid = true;
        return v;
    }
    v.nonce_known = true;
    return v;
}

bool verify_digest_credentials(const str& credentials, const str& method, const str& uri, const str& realm,
                               const str& user, const str& password, nonce_table& nonces, bool& nonce_known) {
    digest_verdict v = check_digest_credentials(credentials, method, uri, realm, user, password, nonces,
                                                rtimestamp::now());
    if (v.considered) nonce_known = v.nonce_known;
    return v.valid;
}
