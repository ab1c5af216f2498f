// The T.38 fax relay of a leg: the switch from RTP to UDPTL (our offer in a
// re-INVITE, or our answer to the remote side's offer), the answer to our
// offer, the receiving of UDPTL and the packet of each send interval.
//
// Everything here runs under srv_run_mutex: the start and the SDP handling
// on the SIP threads, receiving and sending on the media thread.
#include "core/ip.h"
#include "core/log.h"
#include "core/text.h"
#include "media/call_port.h"
#include "media/rtp_binding.h"

#include "media/t38_send.h"
#include "media/udptl.h"
#include "sip/sdp.h"

namespace {

// The address of the last "c=" line among a media line's attribute lines
// (the third word, in binary form); empty when there is none.
str last_connection_address(const m_line& m) {
    str out;
    for (const str& a : m.attributes)
        if (a.length() >= 2 && a.at(0) == 'c' && a.at(1) == '=') {
            str word = a.substr(2).word(2, ' ');
            if (!word.empty()) out = parse_ip_address(word);
        }
    return out;
}

bool is_t38_line(const m_line& m) { return m.media_type == m_line::m_image && m.protocol == str("udptl"); }

}  // namespace

int call_port::t38_local_port() {
    if (t38_socket4.is_open()) return t38_socket4.get_local_port();
    return t38_socket6.get_local_port();
}

void call_port::set_t38_destinations() {
    if (t38_remote.address.length() == 4) t38_socket4.set_destination(t38_remote);
    else if (t38_remote.address.length() == 16) t38_socket6.set_destination(t38_remote);
}

bool call_port::open_t38_port() {
    if (t38.active()) return true;
    for (int attempt = 0; attempt < 10; attempt++) {
        int port = next_rtp_port();
        if (system_ipv4 && !t38_socket4.open(port, rtp_binding4, false)) continue;
        if (system_ipv6 && !t38_socket6.open(port, rtp_binding6, false)) continue;
        if (system_ipv4) t38_socket4.set_tos(tos);
        if (system_ipv6) t38_socket6.set_tos(tos);
        packet_size = 20;
        return true;
    }
    if (log_enabled(LOG_MEDIA, 1)) write_log(LOG_MEDIA, 1, str("Could not allocate T38 port!"), str::null);
    return false;
}

void call_port::activate_t38() {
    str id = local_party.display_name();
    if (id.empty()) id = local_party.uri().get_user();
    // T.38 is active exactly while the identifier is not empty: a local
    // party without display name and user still needs one.
    t38.station_id = id.empty() ? str("-") : id;
}

void call_port::allocate_t38_port() {
    if (t38.active()) return;
    if (!open_t38_port()) return;
    local_sdp.session_version = increment_decimal(local_sdp.session_version);
    local_sdp.media.clear();
    m_line m;
    m.media_type = m_line::m_image;
    m.port = str(t38_local_port(), 0);
    m.protocol = str("udptl");
    m.formats.push_back(m_line::m_t38);
    m.attributes.push_back(str("a=T38FaxVersion:0"));
    m.attributes.push_back(str("a=T38MaxBitRate:14400"));
    m.attributes.push_back(str("a=T38FaxRateManagement:transferredTCF"));
    m.attributes.push_back(str("a=T38FaxUdpEC:t38UDPRedundancy"));
    local_sdp.media.push_back(m);
    send_invite();
    activate_t38();
}

bool call_port::answer_t38_offer(const sdp& offer) {
    // Our own offer is not sent here: a re-INVITE of ours while the remote
    // side's is open would cross it.
    if (!t38.active() && open_t38_port()) activate_t38();
    t38_remote = ip_address(parse_ip_address(offer.connection_address), 0);
    bool found = false;
    m_line answer;
    for (const m_line& m : offer.media) {
        if (!is_t38_line(m)) continue;
        t38_remote.port = m.port.to_int();
        str c = last_connection_address(m);
        if (!c.empty()) t38_remote.address = c;
        // The offered line with our port; its "c=" lines name the remote
        // side's address, which is not ours to announce.
        answer = m;
        answer.port = str(t38_local_port(), 0);
        answer.attributes.clear();
        for (const str& a : m.attributes)
            if (!(a.length() >= 2 && a.at(0) == 'c' && a.at(1) == '=')) answer.attributes.push_back(a);
        found = true;
    }
    if (found) {
        local_sdp.session_version = increment_decimal(local_sdp.session_version);
        local_sdp.media.clear();
        local_sdp.media.push_back(answer);
        answer_invite_with_sdp(200, str("OK"), local_sdp);
    }
    set_t38_destinations();
    t38.reset_sender();
    return true;
}

void call_port::apply_t38_answer(const sdp& answer) {
    t38_remote = ip_address(parse_ip_address(answer.connection_address), 0);
    for (const m_line& m : answer.media) {
        if (!is_t38_line(m)) continue;
        t38_remote.port = m.port.to_int();
        str c = last_connection_address(m);
        if (!c.empty()) t38_remote.address = c;
    }
    set_t38_destinations();
    t38.reset_sender();
}

void call_port::receive_t38(const str& packet, const ip_address& source, rtimestamp now) {
    if (!t38.receive(packet)) return;
    if (source != t38_remote) {
        if (log_enabled(LOG_MEDIA, 6))
            write_log(LOG_MEDIA, 6, str::format("Receiving T.38 from %s", address_to_text(source)), str::null);
        t38_remote = source;
        set_t38_destinations();
    }
    last_media_time = now;
}

void call_port::send_t38_packet() {
    str p = t38.next_packet();
    // Never to an all-zero address: a session "c=" of 0.0.0.0 would send
    // to this host.
    if (!is_usable_address(t38_remote)) return;
    UDP& socket = t38_remote.address.length() == 4 ? t38_socket4 : t38_socket6;
    if (!socket.is_open() || !socket.send(p)) return;
    tx_packets++;
    tx_octets += (uint32_t)p.length();
}

bool t38_send_interval(call_port& leg) {
    if (!leg.t38.active()) return false;
    leg.send_t38_packet();
    return true;
}
