// What the offer/answer of the legs asks of the dialog code: responses to
// the open INVITE, with or without a description, and the sending of a
// request in the dialog. Used under srv_run_mutex.
#pragma once

#include "core/str.h"
#include "sip/packet.h"
#include "sip/sdp.h"

class call_port;

void leg_answer_invite(call_port& leg, int code, const str& reason);
void leg_answer_invite_with_sdp(call_port& leg, int code, const str& reason, const sdp& body);
// Completes a request of the leg (CSeq, route, Contact) and sends it.
void leg_send_request(call_port& leg, sip_packet& request);
