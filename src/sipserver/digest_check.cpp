#include "sipserver/digest_check.h"

#include <vector>

#include "config/settings.h"
#include "core/ip.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/pending_packet.h"

// A test's sender; null sends through send_packet.
static digest_sender current_sender = nullptr;

static void send_answer(sip_packet& response) { send_answer_through(current_sender, response); }

digest_sender set_digest_sender(digest_sender sender) {
    digest_sender old = current_sender;
    current_sender = sender;
    return old;
}

// The program version until the process frame provides it.
static const char program_version[] = "2024-1.0.0.0";

str server_user_agent() { return get_setting(s_app_user_agent) + str("/") + str(program_version); }

static const str lws_set(" \t\r\n");

static sip_packet make_answer(int code, const str& reason, const sip_packet& request) {
    sip_packet response(code, reason, request);
    response.add_header(c_user_agent, server_user_agent());
    return response;
}

static void send_forbidden(const sip_packet& request) {
    sip_packet response = make_answer(403, c_forbidden, request);
    send_answer(response);
}

bool challenge_request(const sip_packet& request, nonce_table& nonces, const str& realm, const str& user,
                       const str& password, bool* refused) {
    if (refused) *refused = false;
    if (password.empty()) {
        // A policy without user name has nothing to check (trunk and
        // loopback calls come with empty credentials on purpose).
        if (user.empty()) return false;
        // A user without password passes only where the administrator
        // allowed it; otherwise the request is refused, never dropped
        // without an answer.
        if (get_setting(s_allow_empty_passwords) == str("true")) return false;
        send_forbidden(request);
        if (refused) *refused = true;
        return true;
    }

    rtimestamp now = rtimestamp::now();
    std::vector<str> values = request.get_headers(c_authorization);
    str uri = request.request_uri.print();
    bool valid = false, nonce_known = false, stale = false;
    std::vector<str> wrong_nonces;
    for (const str& value : values) {
        if (valid) break;
        digest_verdict v =
            check_digest_credentials(value, request.first_token, uri, realm, user, password, nonces, now);
        if (!v.considered) continue;
        valid = v.valid;
        nonce_known = v.nonce_known;
        stale = v.stale;
        if (v.nonce_known) wrong_nonces.push_back(v.nonce);
    }
    // A nonce that met a wrong answer is spent: every further guess costs a
    // new challenge.
    for (const str& n : wrong_nonces) nonces.remove(n);
    if (valid) return false;

    sip_packet response = make_answer(401, c_authentication_required, request);
    if (nonce_known) {
        if (refused) *refused = true;
        response.add_header(c_warning, str::format("399 %s Password does not match", line_safe(realm)));
    } else {
        nonces.make_room(now);
        str nonce = make_nonce();
        nonces.insert(nonce, now);
        str challenge = str::format("Digest realm=%s,nonce=%s,domain=%s,algorithm=MD5", quote_string(realm),
                                    quote_string(nonce), quote_string(uri));
        if (stale) challenge += str(",stale=true");
        response.add_header(c_www_authenticate, challenge);
    }
    send_answer(response);
    return true;
}

bool reject_untrusted_source(const sip_packet& request, const str& trusted) {
    str list = trusted.trim(lws_set);
    if (list.empty()) return false;
    if (match_address_list(request.peer.address, list)) return false;
    send_forbidden(request);
    return true;
}
