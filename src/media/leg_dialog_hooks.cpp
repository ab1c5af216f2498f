// Reduced stand-ins for the leg's dialog until it is built: a received
// INVITE gets its one 100 Trying, a BYE 200 "Ok", a CANCEL 200 "Ok" and the
// INVITE 487 "Request Terminated"; responses only keep the route set and the
// answer time. The quality report is empty and no delay is recorded. The
// leg dialog code replaces this file.
#include "core/log.h"
#include "media/call_port.h"
#include "sip/constants.h"
#include "sipserver/pending_packet.h"

namespace {

void answer(const sip_packet& request, int code, const str& reason) {
    sip_packet response(code, reason, request);
    send_packet(response);
}

}  // namespace

void call_port::receive_request(sip_packet& request) {
    request_source = request.peer;
    const str& method = request.first_token;
    if (method == m_invite) {
        last_invite_received = request;
        if (!trying_sent) {
            trying_sent = true;
            answer(request, 100, c_trying);
        }
        return;
    }
    if (method == m_ack) return;
    last_request_received = request;
    if (method == m_bye) {
        answer(request, 200, c_ok);
        return;
    }
    if (method == m_cancel) {
        answer(request, 200, c_ok);
        if (state_code < 200 && !last_invite_received.call_id.empty()) {
            state_code = 487;
            answer(last_invite_received, 487, c_request_terminated);
        }
        return;
    }
    if (log_enabled(LOG_SIP, 5))
        write_log(LOG_SIP, 5, str::format("Call %s: %s not handled by the leg yet", call_id, method), str::null);
}


str call_port::build_vq_report() { return str(); }

