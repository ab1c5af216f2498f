// Sending a changed description (in the response to the open INVITE, an
// UPDATE or a re-INVITE), and the relaying of non-audio descriptions
// (T.38, video) between the legs of a call.
#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/text.h"
#include "media/call_port.h"
#include "media/leg_operations.h"
#include "media/rtp_binding.h"
#include "media/sdp_lines.h"
#include "media/sdp_kind.h"
#include "media/sdp_negotiation.h"
#include "sip/constants.h"
#include "sipserver/digest_check.h"

static bool usable_host(const str& host) {
    if (host.length() != 4 && host.length() != 16) return false;
    for (int i = 0; i < host.length(); i++)
        if (host.at(i) != 0) return true;
    return false;
}

// Opens a pass-through stream's socket on a random even port unless it is
// open; IPv6 when the address family asks for it (16 address bytes), or when
// the leg has only an IPv6 RTP socket.
void call_port::open_passthrough_socket(passthrough_stream& stream, int family_bytes) {
    if (stream.socket.is_open()) return;
    bool v6 = family_bytes == 16 || (family_bytes == 0 && !rtp_socket4.is_open() && rtp_socket6.is_open());
    for (int attempt = 0; attempt < 10; attempt++) {
        if (stream.socket.open(next_rtp_port(), v6 ? rtp_binding6 : rtp_binding4, false)) {
            stream.socket.set_tos(tos);
            return;
        }
    }
}

void call_port::relay_description(const sdp& description) {
    relay_sdp = description;
    relay_mode = relay_mode == relay_offer ? relay_answer : relay_offer;
    str session_host = connection_address_bytes(description.connection_address);

    for (m_line& m : relay_sdp.media) {
        int port = m.port.to_int();
        if (port <= 0 || port > 65535) continue;
        str host = media_connection_address(m.attributes);
        if (host.empty()) host = session_host;
        int kind = m.media_kind();
        if (!usable_host(host) || kind <= 0) continue;
        passthrough_stream& own = passthrough_streams[kind];
        // An address learned from the stream's packets stays.
        set_passthrough_destination(own, ip_address(host, port), false);
        open_passthrough_socket(own, host.length());
        for (int d : rtp_destinations) {
            if (d < 0 || d >= call_port_count || call_ports[d].is_free()) continue;
            call_port& other = call_ports[d];
            passthrough_stream& stream = other.passthrough_streams[kind];
            other.open_passthrough_socket(stream, 0);
            // Each destination offers its own port to its peer; with several
            // the last one's stays.
            if (stream.socket.is_open()) m.port = str(stream.socket.get_local_port(), 0);
        }
    }

    // Each leg puts its own address in when it sends the description.
    set_sdp_address(relay_sdp, str("{x-pre-adrs}"));

    // The peer's offer waits for the other leg's answer, but not forever: a
    // leg that never answers would leave this dialog unable to take any
    // further offer.
    if (relay_mode == relay_offer && !last_invite_received.first_token.empty()) {
        relay_cseq = last_invite_received.cseq;
        relay_timer.start(sip_thread_queue, rtimestamp::from_seconds(relay_answer_bound_s),
                          callback(&call_port::relay_timeout_proc, index));
    } else {
        relay_timer.cancel();
    }

    // A copy of the set: sending may change the links of the legs.
    std::set<int> destinations = rtp_destinations;
    for (int d : destinations) {
        if (d < 0 || d >= call_port_count || call_ports[d].is_free()) continue;
        call_ports[d].relay_mode = relay_mode;
        call_ports[d].send_media_update();
    }
}

sdp call_port::relayed_sdp() {
    sdp result;
    result.clear();
    if (rtp_destinations.empty()) return result;
    int d = *rtp_destinations.begin();
    if (d < 0 || d >= call_port_count || call_ports[d].is_free()) return result;
    call_port& other = call_ports[d];
    local_sdp.session_version = increment_decimal(local_sdp.session_version);
    other.relay_sdp.session_id = local_sdp.session_id;
    other.relay_sdp.session_version = local_sdp.session_version;
    other.relay_sdp.origin_user = "-";
    other.relay_sdp.session_name = "-";
    return other.relay_sdp;
}

void call_port::mark_sdp_kind() {
    if (sdp_state == sdp_early_answer_sent || sdp_state == sdp_answer_sent) local_sdp.kind = sdp::a_answer;
    else if (sdp_state == sdp_offer_sent) local_sdp.kind = sdp::a_offer;
    else local_sdp.kind = str();
}

void mark_sdp_kind(sdp& description, bool offer) { description.kind = offer ? sdp::a_offer : sdp::a_answer; }

void call_port::stamp_sdp_version(sdp& body) {
    sdp probe = body;
    probe.session_version = str();
    probe.kind = str();
    str text = probe.print(true);
    if (!sent_sdp_version.empty())
        body.session_version = text == sent_sdp_text ? sent_sdp_version : increment_decimal(sent_sdp_version);
    sent_sdp_text = text;
    sent_sdp_version = body.session_version;
    // Later descriptions (own or relayed, same session id) count on from here.
    local_sdp.session_version = body.session_version;
}

void call_port::relay_timeout_proc(int slot) {
    call_port* leg = used_call_port(slot);
    if (!leg || leg->relay_mode != relay_offer) return;
    if (leg->last_invite_received.first_token.empty() || leg->last_invite_received.cseq != leg->relay_cseq) return;
    if (log_enabled(LOG_SIP, 5))
        write_log(LOG_SIP, 5, str::format("The relayed offer of %s was not answered in time", leg->call_id),
                  str::null);
    leg->relay_mode = relay_none;
    for (int d : leg->rtp_destinations)
        if (call_port* other = used_call_port(d)) other->relay_mode = relay_none;
    // Not 408: a 408 to a request inside a dialog would end the dialog
    // (RFC 3261 12.2.1.2), and the session as it was goes on.
    leg->answer_invite(488, str("Not Acceptable Here"));
}

// An UPDATE or re-INVITE in the dialog carrying the description.
void call_port::send_description_request(const str& method, const sdp& body) {
    sip_packet request(method, local_party, remote_party, call_id, method);
    request.content_type = c_application_sdp;
    request.sdps.push_back(body);
    stamp_sdp_version(request.sdps.back());
    request.add_header(str("Supported"), c_supported_list);
    request.add_header(str("Allow-Events"), c_allow_events_list);
    request.add_header(str("Allow"), c_allow_list);
    request.add_header(str("Accept"), c_application_sdp);
    request.add_header(str("User-Agent"), server_user_agent());
    if (method == m_invite) own_reinvite_open = 1;
    leg_send_request(*this, request);
}

void call_port::send_media_update() {
    int code = state_code;
    if (code <= 100) return;
    if (code >= 300) {
        if (log_enabled(LOG_SIP, 8))
            write_log(LOG_SIP, 8, str::format("Update: Don't update codecs because call is in state %d", code),
                      str::null);
        return;
    }
    if (code >= 180 && code <= 199 && ring180) {
        answer_invite(180, c_180_ringing);
        return;
    }
    if (relay_mode == relay_none && available_codecs.empty()) return;

    bool open_invite = !last_invite_received.first_token.empty();
    switch (sdp_state) {
    case sdp_none:
    case sdp_answer_received:
    case sdp_offer_sent:
        sdp_state = sdp_offer_sent;
        break;
    case sdp_offer_received:
        sdp_state = code < 200 ? sdp_early_answer_sent : sdp_answer_sent;
        break;
    case sdp_early_answer_sent:
        if (code >= 200) {
            sdp_state = sdp_answer_sent;
            // The final response carries the early answer again.
            if (open_invite) {
                mark_sdp_kind();
                answer_invite_with_sdp(code, state_reason, local_sdp);
                return;
            }
        }
        break;
    default:
        break;
    }

    if (relay_mode == relay_none && (sdp_state == sdp_early_answer_sent || sdp_state == sdp_answer_sent))
        apply_sent_answer();

    if (open_invite) {
        if (relay_mode == relay_none) {
            mark_sdp_kind();
            answer_invite_with_sdp(code, state_reason, local_sdp);
        } else {
            answer_invite_with_sdp(code, state_reason, relayed_sdp());
        }
        return;
    }

    const str& method = peer_update ? m_update : m_invite;
    if (!peer_update) {
        if (code < 200) return;
        invite_done = true;
    }
    if (relay_mode != relay_none) {
        send_description_request(method, relayed_sdp());
    } else {
        mark_sdp_kind();
        send_description_request(method, local_sdp);
    }
}
