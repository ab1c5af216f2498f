// Requests the peer sends inside an established dialog, beyond BYE, CANCEL
// and ACK: the re-INVITE (hold, resume, the renewal of the SRTP key),
// UPDATE, PRACK, INFO (digits, advice of charge, text, client code and
// recording headers) and REFER with its immediate NOTIFY.
//
// The in-dialog dispatch of receive_request has already checked the CSeq
// order, made the request the open one of its kind and taken its session
// description. Everything here runs with srv_run_mutex held.
#include "config/settings.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "media/in_dialog.h"
#include "media/leg_operations.h"
#include "media/leg_incoming.h"
#include "media/leg_media.h"
#include "media/sdp_negotiation.h"
#include "sip/constants.h"
#include "sipserver/retransmission.h"

namespace {

const str blanks_tabs_line_ends(" \t\r\n");
const str content_type_aoc("application/vnd.etsi.aoc+xml");
const str header_refer_sub("Refer-Sub");
const str header_referred_by("Referred-By");
const str header_record("Record");
const str header_client_code("X-ClientCode");
const str refer_notify_body("SIP/2.0 200 Ok\r\n");

bool is_hold_direction(const str& direction) {
    return direction == "recvonly" || direction == "sendonly" || direction == "inactive";
}

}  // namespace

uint32_t media_timeout_setting(int setting) {
    int seconds = get_setting(setting).to_int();
    return seconds < 10 ? 10u : (uint32_t)seconds;
}

int dtmf_relay_signal_code(const str& value) {
    int n = value.length();
    if (n == 0) return 16;
    int i = (value.at(0) == '+' || value.at(0) == '-') ? 1 : 0;
    bool digits = i < n;
    for (int j = i; j < n; j++)
        if (value.at(j) < '0' || value.at(j) > '9') digits = false;
    // A number too long for any digit code cannot be one.
    if (digits) return n - i > 6 ? 16 : value.to_int();
    if (value == "*") return 10;
    if (value == "#") return 11;
    if (n == 1 && value.at(0) >= 'A' && value.at(0) <= 'D') return 12 + (value.at(0) - 'A');
    return 16;
}

std::vector<int> dtmf_relay_signals(const str& body) {
    std::vector<int> codes;
    int n = body.length();
    int start = 0;
    // Every line ends: the walk moves past each line end it finds.
    while (start < n) {
        int end = start;
        while (end < n && body.at(end) != '\n') end++;
        str line = body.substr(start, end - start);
        start = end + 1;
        int equals = line.find("=");
        if (equals < 0) continue;
        str key = line.left(equals);
        if (key != "Signal") continue;
        str value = line.substr(equals + 1);
        int further = value.find("=");
        if (further >= 0) value = value.left(further);
        codes.push_back(dtmf_relay_signal_code(value.trim(blanks_tabs_line_ends)));
    }
    return codes;
}

// --- re-INVITE ------------------------------------------------------------------------

void call_port::receive_established_reinvite() {
    // A description being relayed to the other leg: that leg's answer (or
    // refusal) answers this INVITE.
    if (relay_mode == relay_offer) {
        set_rtp_timeout(media_timeout_setting(s_timeout_hold));
        return;
    }
    // Already answered while its description was taken (a T.38 offer): a
    // second answer would be dropped anyway, and the audio lines must not
    // overwrite the image line that went out.
    if (last_final_code >= 200 && (unsigned)last_final_cseq == last_invite_received.cseq) return;

    leg_update_codecs(*this);
    if (on_hold && !local_key.empty()) {
        // The answer to a re-INVITE while held carries a new key.
        local_key = random_bytes(30);
        replace_crypto_line();
        local_sdp.session_version = increment_decimal(local_sdp.session_version);
        srtp_out.init(local_key.left(16), local_key.substr(16, 14), local_ssrc);
    }
    leg_write_media_lines(*this);
    send_media_update();

    str direction = remote_sdp.audio_direction();
    if (direction.empty()) direction = str("sendrecv");
    ctrl_dialog_hold(index, direction);

    if (is_hold_direction(direction)) {
        on_hold = 1;
        hold_intervals = 0;
        set_rtp_timeout(media_timeout_setting(s_timeout_hold));
        update_passthrough_mode();
        return;
    }
    if (on_hold && !local_key.empty()) {
        // The stream after the hold is a new one.
        local_ssrc = random_bytes(4);
        tx_seq = 16384 + (uint32_t)(random_number() & 0x7fff);
        srtp_out.init(local_key.left(16), local_key.substr(16, 14), local_ssrc);
    }
    on_hold = 0;
    talkspurt = 0;
    for (int d : rtp_destinations) {
        call_port* other = used_call_port(d);
        if (other && other != this) media_slot_clear(*other, index, 0);
    }
    set_rtp_timeout(media_timeout_setting(s_timeout_connected));
    update_passthrough_mode();
}

// --- UPDATE and PRACK -----------------------------------------------------------------

void call_port::receive_update(const sip_packet& request) {
    bool with_sdp = !request.sdps.empty();
    if (with_sdp) {
        leg_update_codecs(*this);
        local_sdp.session_version = increment_decimal(local_sdp.session_version);
        leg_write_media_lines(*this);
        sdp_state = sdp_answer_sent;
        mark_sdp_kind();
        apply_sent_answer();
    }
    if (is_empty_packet(last_request_received)) return;
    sip_packet response(200, c_ok, last_request_received);
    set_response_contact(response);
    if (with_sdp) {
        response.content_type = c_application_sdp;
        response.sdps.push_back(local_sdp);
        stamp_sdp_version(response.sdps.back());
    }
    leg_send_packet(response);
    last_request_received = sip_packet();
}

void call_port::receive_prack(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
    str rack = request.get_header(c_rack).trim(str::lws);
    str number = rack.word(1, str::lws);
    str method = rack.word(2, str::lws);
    if (!number.is_integer() || method.empty()) return;
    stop_message_repetition(call_id, number.to_uint(), method);
}

// --- INFO -----------------------------------------------------------------------------

void call_port::receive_info(const sip_packet& request) {
    str type = request.content_type;
    int semicolon = type.find(";");
    if (semicolon >= 0) type = type.left(semicolon);
    type = type.trim(blanks_tabs_line_ends).to_lower();
    str body;
    for (const str& b : request.bodies) body += b;

    if (!body.empty()) {
        if (type == c_application_dtmf_relay) {
            for (int code : dtmf_relay_signals(body)) {
                log_sip(8, str::format("Received INFO DTMF %d", code));
                if (analyse_dtmf) report_digit(code);
                relay_digit_by_info(code);
            }
        } else if (type == content_type_aoc) {
            relay_aoc(body);
        } else if (type == c_text_plain) {
            relay_info_text(body);
        }
    }

    str client_code = request.get_header(header_client_code);
    if (!client_code.empty()) ctrl_cmc(index, client_code);
    str record = request.get_header(header_record);
    if (!record.empty()) {
        ctrl_dialog_rec(index, record);
        answer_request(200, c_ok, request.cseq, request.cseq_method, header_record, record);
    } else {
        answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
    }
}

// --- REFER ----------------------------------------------------------------------------

void call_port::receive_refer(const sip_packet& request) {
    answer_request(202, c_accepted, request.cseq, request.cseq_method, str(), str());
    str refer_to = request.get_header(c_refer_to, str("r"));
    str referred_by = request.get_header(header_referred_by, str("b"));
    refer_sub = request.get_header(header_refer_sub);
    if (!refer_sub.trim(str::lws).equals_nocase("false")) {
        sip_packet notify(m_notify, local_party, remote_party, call_id, m_notify);
        notify.content_type = c_message_sipfrag;
        notify.bodies.push_back(refer_notify_body);
        notify.add_header(c_subscription_state, c_subscription_state_terminated);
        notify.add_header(c_event, str("refer"));
        send_request(notify);
    }
    ctrl_dialog_refer(index, refer_to, referred_by, request.get_header(c_user_agent));
}
