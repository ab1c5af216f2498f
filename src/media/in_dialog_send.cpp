// Requests a leg sends inside its dialog on behalf of the call: INFO with a
// digit, a text or advice of charge (also passed on from the other leg),
// NOTIFY on command, the caller identity of a running call, and the
// re-INVITE the call-control half asks for.
//
// Everything here runs with srv_run_mutex held.
#include "config/settings.h"
#include "core/log.h"
#include "core/text.h"
#include "media/call_port.h"
#include "media/in_dialog.h"
#include "media/leg_operations.h"
#include "media/sdp_negotiation.h"
#include "sip/constants.h"

namespace {

const str content_type_aoc("application/vnd.etsi.aoc+xml");

bool has_given_answer(const call_port& leg) {
    return leg.sdp_state == sdp_early_answer_sent || leg.sdp_state == sdp_answer_sent;
}

}  // namespace

char info_dtmf_signal(int code) {
    if (code >= '0' && code <= '9') code -= '0';
    if (code >= 0 && code <= 9) return (char)('0' + code);
    if (code == 10) return '*';
    if (code == 11) return '#';
    if (code >= 12 && code <= 15) return (char)('A' + code - 12);
    return 'F';
}

str header_safe_text(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        char c = (char)text.at(i);
        if (c != '\r' && c != '\n' && c != 0) out += c;
    }
    return out;
}

// An INFO of the dialog with that body.
static void send_info(call_port& leg, const str& content_type, const str& body) {
    sip_packet info(m_info, leg.local_party, leg.remote_party, leg.call_id, m_info);
    info.content_type = content_type;
    if (!body.empty()) info.bodies.push_back(body);
    leg.send_request(info);
}

void call_port::send_info_dtmf(int code) {
    send_info(*this, c_application_dtmf_relay, str::format("Signal= %c\r\nDuration= 160", info_dtmf_signal(code)));
}

void call_port::send_info_text(const str& text) { send_info(*this, c_text_plain, text); }

void call_port::send_aoc(const str& body) { send_info(*this, content_type_aoc, body); }

void call_port::relay_info_text(const str& body) {
    // A copy: sending may change the links.
    std::set<int> destinations = rtp_destinations;
    for (int d : destinations) {
        call_port* other = used_call_port(d);
        if (other && other != this) other->send_info_text(body);
    }
}

void call_port::relay_aoc(const str& body) {
    std::set<int> destinations = rtp_destinations;
    for (int d : destinations) {
        call_port* other = used_call_port(d);
        if (other && other != this) other->send_aoc(body);
    }
}

void call_port::send_notify(const str& event) {
    sip_packet notify(m_notify, local_party, remote_party, call_id, m_notify);
    notify.add_header(c_event, event);
    send_request(notify);
}

void call_port::update_caller_id(const str& from_text, const str& to_text, bool only) {
    // The texts come over the link: no line end may reach a header or the
    // fragment's lines.
    str from_safe = header_safe_text(from_text);
    str to_safe = header_safe_text(to_text);
    if (peer_callerid) {
        send_info(*this, c_message_sipfrag, str("From: ") + from_safe + "\r\n" + "To: " + to_safe + "\r\n");
        return;
    }
    str local_tag = local_party.tag();
    str remote_tag = remote_party.tag();
    local_party = sip_address(from_safe);
    local_party.set_tag(local_tag);
    remote_party = sip_address(to_safe);
    remote_party.set_tag(remote_tag);
    if (peer_from_change && !only) send_info(*this, str(), str());
}

void call_port::send_reinvite() {
    int other_index = -1;
    if (rtp_destinations.size() == 1) other_index = *rtp_destinations.begin();
    call_port* other = other_index == index ? nullptr : used_call_port(other_index);
    if (!other) {
        log_sip(5, str("Re-INVITE is not possible because there is no other side"));
        return;
    }
    bool own_trunk = !trunk_name.empty();
    bool other_trunk = !other->trunk_name.empty();
    call_port* target = nullptr;
    if (!own_trunk && !other_trunk) {
        if (has_given_answer(*this)) target = other;
        else if (has_given_answer(*other)) target = this;
    } else if (!own_trunk) {
        target = this;
    } else if (!other_trunk) {
        target = other;
    } else {
        log_sip(5, str("Re-INVITE on trunk"));
        if (get_setting(s_trunk_reinvite) == "true") target = this;
    }
    if (!target) {
        log_sip(5, str("Cannot perform Re-INVITE"));
        return;
    }
    if (target->sdp_state == sdp_offer_sent && !target->peer_update) {
        log_sip(5, str("Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"));
        return;
    }
    log_sip(7, str("Performing Re-INVITE"));
    leg_update_codecs(*target);
    target->local_sdp.session_version = increment_decimal(target->local_sdp.session_version);
    leg_write_media_lines(*target);
    target->send_media_update();
}
