// Stand-in for the in-dialog requests until they are built: INFO, PRACK and UPDATE get 200, REFER 202, a re-INVITE the current description.
#include "media/call_port.h"
#include "media/leg_hooks.h"
#include "sip/constants.h"

void call_port::receive_info(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
}

void call_port::receive_refer(const sip_packet& request) {
    answer_request(202, c_accepted, request.cseq, request.cseq_method, str(), str());
}

void call_port::receive_prack(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
}

void call_port::receive_update(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
    last_request_received = sip_packet();
}

void call_port::receive_established_reinvite() {
    leg_update_codecs(*this);
    leg_write_media_lines(*this);
    answer_invite_with_sdp(state_code, state_reason, local_sdp);
}
