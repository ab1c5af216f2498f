/*
 * Decides whether an incoming request must prove its sender's identity before the exchange acts on
 * it. Requests already marked authenticated pass at once; for the others the record's own nonce
 * table and account go to challenge_request, which sends the answer itself. Calls and
 * registrations must pass their trusted address list first, while trunks and publishers use the
 * lower-cased request URI host as realm.
 */
#include "sipserver/digest_challenge.h"

#include "media/call_port.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/digest_check.h"
#include "sipserver/publisher.h"
#include "sipserver/registrar.h"
#include "sipserver/trunk.h"

bool challenge_call_request(call_port& leg, const sip_packet& request, bool* refused) {
    if (refused) *refused = false;
    if (request.authenticated) return false;
    // With challenge_other off, requests go unchecked once invite_done is set; before that, the
    // flag makes no difference.
    if (!leg.challenge_other && leg.invite_done) return false;
    const str& method = request.first_token;
    // SIP allows no response to an ACK, so it cannot be challenged.
    if (method == m_ack) return false;
    if (method == m_cancel && !leg.challenge_cancel) return false;
    if (method == m_bye && !leg.challenge_bye) return false;
    if (reject_untrusted_source(request, leg.trusted)) {
        if (refused) *refused = true;
        return true;
    }
    return challenge_request(request, leg.issued_nonces, leg.policy_realm, leg.credential_user, leg.credential_password,
                             refused);
}

bool challenge_registration(reg_in& registration, const sip_packet& request) {
    if (request.authenticated) return false;
    if (reject_untrusted_source(request, registration.trusted)) return true;
    return challenge_request(request, registration.nonces, registration.realm, registration.auth_user,
                             registration.auth_password);
}

bool challenge_trunk_request(trunk& t, const sip_packet& request) {
    if (request.authenticated) return false;
    return challenge_request(request, t.nonces, request.request_uri.get_host().to_lower(), t.account_user,
                             t.account_password);
}

bool challenge_publisher_request(publisher& record, const sip_packet& request) {
    if (request.authenticated) return false;
    return challenge_request(request, record.nonces, request.request_uri.get_host().to_lower(),
                             record.user, record.password);
}
