// Credentials the exchange sends when one of its requests is challenged
// (RFC 2617 digest with MD5). A challenge that offers qop "auth" is also
// remembered in the leg that sent the request, or in the trunk whose
// REGISTER it was, so every later request of that leg or trunk carries
// fresh credentials with a growing nonce count and a new client nonce.
//
// Everything here runs with srv_run_mutex held.
#pragma once

#include <vector>

#include "core/str.h"
#include "sip/digest_state.h"
#include "sip/packet.h"

class call_port;
struct trunk;

// The credentials for the first Digest challenge of the list; empty when
// there is none. May remember the challenge in the leg (index 0 to 511) or,
// for a REGISTER whose Call-ID names a trunk, in that trunk.
str answer_challenge_header(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                            const str& default_realm, const str& method, const str& uri, const str& user,
                            const str& password, int leg_index);

// Adds Authorization (for a WWW-Authenticate challenge) or else
// Proxy-Authorization to the request; true when a header was added.
bool add_challenge_answer(sip_packet& request, const std::vector<str>& www, const std::vector<str>& proxy,
                          const str& user, const str& password, int leg_index);

// The next credentials from the remembered challenge; empty when nothing is
// remembered. Each call raises the nonce count.
str build_call_authorization(call_port& leg, const str& method, const str& uri);
str build_trunk_authorization(trunk& t, const str& method, const str& uri);

// The same on a digest_state of any record.
str build_digest_authorization(digest_state& state, const str& method, const str& uri);
