/*
 * Answers digest challenges to the exchange's own requests and prepares credentials for the
 * requests that follow. add_challenge_answer picks the header and calls answer_challenge_header,
 * which computes the response and, when qop "auth" is offered, stores the challenge in a
 * digest_state of the leg or trunk. build_digest_authorization later draws on that state without a
 * new challenge, so it yields nothing until one has been stored.
 */
#include "sipserver/digest_credentials.h"

#include "media/call_port.h"
#include "security/hash_text.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "core/server_lock.h"
#include "sipserver/trunk.h"

static const str lws_set(" \t\r\n");

// The nonce count as the exchange writes it: eight decimal digits.
static str nc_text(int nc) { return str(nc, 8); }

static str credentials_text(const str& realm, const str& nonce, const str& response, const str& user,
                            const str& uri, const str& qop, const str& nc, const str& cnonce, const str& opaque) {
    str text = str::format("Digest realm=%s,nonce=%s,response=%s,username=%s,uri=%s", quote_string(realm),
                           quote_string(nonce), quote_string(response), quote_string(user), quote_string(uri));
    // The three fields belong together: without qop the digest uses neither a count nor a client
    // nonce. The count goes out unquoted.
    if (!qop.empty()) text += str::format(",qop=%s,nc=%s,cnonce=%s", quote_string(qop), nc, quote_string(cnonce));
    if (!opaque.empty()) text += str::format(",opaque=%s", quote_string(opaque));
    text += str(",algorithm=MD5");
    return text;
}

// True when the comma-separated qop list offers "auth" before its first
// empty item (runs of commas count as one).
static bool offers_auth(const str& qop) {
    const char* p = qop.data();
    int n = qop.length(), start = 0;
    // Running to i == n closes the last item without a trailing comma. "auth-int,,auth" skips the
    // empty run and matches at the end, while "auth-int, ,auth" stops at the blank item and
    // returns false.
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] != ',') continue;
        if (i > start) {
            str item = qop.substr(start, i - start).trim(lws_set);
            if (item.empty()) return false;
            if (item == str("auth")) return true;
        }
        start = i + 1;
    }
    return false;
}

// Starts the count at 1 because the answer being built already uses it. The password is kept since
// each later method and URI needs a newly computed response.
static void remember(digest_state& s, const str& realm, const str& nonce, const str& user, const str& password,
                     const str& opaque, const str& header) {
    s.qop = c_auth;
    s.nc = 1;
    s.realm = realm;
    s.nonce = nonce;
    s.user = user;
    s.password = password;
    s.opaque = opaque;
    s.header = header;
}

str answer_challenge_header(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                            const str& default_realm, const str& method, const str& uri, const str& user,
                            const str& password, int leg_index) {
    const str* chosen = nullptr;
    for (const str& c : challenges) {
        if (c.word(0, ' ').equals_nocase(c_digest)) {
            chosen = &c;
            break;
        }
    }
    if (!chosen) return str();

    str params = chosen->rest_from_word(1, ' ');
    str nonce = find_param_value(params, c_nonce, ',');
    str realm = find_param_value(params, c_realm, ',');
    str qop_offer = find_param_value(params, c_qop, ',');
    str opaque = find_param_value(params, c_opaque, ',');
    // The fallback realm is also hashed, sent and remembered, so later credentials stay consistent
    // with this answer.
    if (realm.empty()) realm = default_realm;

    str qop, nc, cnonce;
    // Without an "auth" offer all three strings stay empty and any state remembered earlier is
    // left as it was.
    if (offers_auth(qop_offer)) {
        qop = c_auth;
        nc = nc_text(1);
        cnonce = make_cnonce();
        // An index outside the port table, such as -1, just means that no leg remembers the
        // challenge; the answer is still built.
        if (leg_index >= 0 && leg_index < call_port_count)
            remember(call_ports[leg_index].digest, realm, nonce, user, password, opaque, header_name);
        if (method == m_register) {
            assert_locked(srv_run_mutex, "answer_challenge_header");
            auto t = trunk::find_from_index(trunk::index_callid, call_id);
            if (t != srvtrunks.end()) remember(t->second.digest, realm, nonce, user, password, opaque, header_name);
        }
    }
    str response = compute_digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce);
    return credentials_text(realm, nonce, response, user, uri, qop, nc, cnonce, opaque);
}

bool add_challenge_answer(sip_packet& request, const std::vector<str>& www, const std::vector<str>& proxy,
                          const str& user, const str& password, int leg_index) {
    str uri = request.request_uri.print();
    str default_realm = request.from.uri().get_host().to_lower();
    // A Digest challenge in the WWW list wins: the proxy list is looked at only when this gives
    // nothing, so one call adds at most one header.
    str value = answer_challenge_header(c_authorization, request.call_id, www, default_realm, request.first_token,
                                        uri, user, password, leg_index);
    if (!value.empty()) {
        request.add_header(c_authorization, value);
        return true;
    }
    value = answer_challenge_header(c_proxy_authorization, request.call_id, proxy, default_realm,
                                    request.first_token, uri, user, password, leg_index);
    if (value.empty()) return false;
    request.add_header(c_proxy_authorization, value);
    return true;
}

str build_digest_authorization(digest_state& s, const str& method, const str& uri) {
    if (s.qop.empty()) return str();
    // Raised before use: after a stored challenge left nc at 1, the next credentials carry
    // 00000002. At the limit the count stays put and only the client nonce is renewed.
    if (s.nc < 99999999) s.nc++;   // stays eight digits
    str nc = nc_text(s.nc);
    str cnonce = make_cnonce();
    str response = compute_digest_response(s.nonce, s.user, s.realm, s.password, method, uri, s.qop, nc, cnonce);
    return credentials_text(s.realm, s.nonce, response, s.user, uri, s.qop, nc, cnonce, s.opaque);
}

str build_call_authorization(call_port& leg, const str& method, const str& uri) {
    return build_digest_authorization(leg.digest, method, uri);
}

// Draws on the trunk's own state, which answer_challenge_header fills when a challenged REGISTER
// has a Call-ID that finds the trunk.
str build_trunk_authorization(trunk& t, const str& method, const str& uri) {
    return build_digest_authorization(t.digest, method, uri);
}
