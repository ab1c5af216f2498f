// The digest challenge of the four kinds of record the exchange protects: a
// call leg, an inbound registration, a trunk and a held PUBLISH. Each check
// lets the request through (false) or has answered it with 401 or 403
// (true), using the common check of digest_check.h. Caller holds
// srv_run_mutex; the records' nonce tables have no lock of their own.
#pragma once

#include "sip/packet.h"

class call_port;
struct reg_in;
struct trunk;
struct publisher;

// `refused` (when given) tells a final refusal from a fresh challenge, as
// challenge_request does; a source outside the trusted list is refused.
bool challenge_call_request(call_port& leg, const sip_packet& request, bool* refused = nullptr);
bool challenge_registration(reg_in& registration, const sip_packet& request);
bool challenge_trunk_request(trunk& t, const sip_packet& request);
bool challenge_publisher_request(publisher& record, const sip_packet& request);
