// Stand-in for the incoming side of the leg dialog until it is built: a description is taken as it is, nothing is learned, the INVITE gets its answer.
#include "media/call_port.h"
#include "media/leg_sender.h"

bool call_port::process_sdp(sip_packet& message) {
    if (!message.sdps.empty()) remote_sdp = message.sdps[0];
    return true;
}

void call_port::learn_peer_capabilities(const sip_packet&) {}

void call_port::answer_invite(int code, const str& reason) {
    if (last_invite_received.call_id.empty()) return;
    sip_packet response(code, reason, last_invite_received);
    leg_send_packet(response);
}
