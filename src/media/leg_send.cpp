// The RTP send path of the legs: one shared 10 ms batch drives every leg
// that composes its own stream; each leg sends one packet per packet time
// (its own audio, a telephone event, comfort noise on hold, or T.38), builds
// the header, applies SRTP and sends to where its media goes. Also the
// packets relayed in pass-through mode, the choice of the destination, the
// multicast senders and the RTCP tick.
//
// Runs on the media thread under srv_run_mutex; start_rtp and
// update_rtp_destination also on the sip_thread_queue worker under the same
// lock.
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/text.h"
#include "media/media_counts.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_detectors.h"
#include "media/leg_media.h"
#include "media/multicast_ports.h"
#include "media/rtp_frames.h"
#include "media/t38_send.h"

timeout rtp_batch_timer;
rtimestamp rtp_batch_due;

namespace {

bool slot_event_in_progress(const media_slot& s) { return s.source >= 0 && s.event_idle == 0; }

bool slot_head_is_event(const media_slot& s) {
    return s.source >= 0 && s.head != s.tail && s.codecs[s.head] == codec_dtmf;
}

}  // namespace

void call_port::start_rtp() {
    if (sending_active) {
        if (!rtp_batch_timer.is_running()) next_rtp_batch();
        return;
    }
    sending_active = 1;
    rtcp_started = 1;
    if (cname.empty()) {
        str user = local_party.uri().get_user();
        str host = local_party.uri().get_host();
        if (!user.empty() && !host.empty())
            cname = str::format("%s@%s", user, host);
        else if (!host.empty())
            cname = host;
        else
            cname = str("PBX");
        cname += '\0';
    }
    batch_ms = 0;
    if (local_key.length() >= 30) srtp_out.init(local_key.substr(0, 16), local_key.substr(16, 14), local_ssrc);
    rtcp_timer.start(rtp_thread_queue, rtimestamp::from_ms(100), callback(&call_port::send_rtcp_update, index));
    // A new sender starts with at most one packet's worth of queued frames.
    int keep = packet_size / 10;
    for (media_slot& s : media_slots) {
        int held = ((s.tail - s.head) % media_slot::capacity + media_slot::capacity) % media_slot::capacity;
        while (held > keep) {
            s.frames[s.head] = str();
            s.head = (s.head + 1) % media_slot::capacity;
            held--;
        }
    }
    if (!rtp_batch_timer.is_running()) next_rtp_batch();
}

void call_port::next_rtp_batch() {
    int took_part = 0;
    for (const auto& entry : call_port_map) {
        call_port* leg = used_call_port(entry.second);
        if (!leg || !leg->sending_active || leg->passthrough) continue;
        took_part++;
        leg->batch_ms += 10;
        if (leg->batch_ms >= leg->packet_size) {
            leg->batch_ms = 0;
            leg->send_next_packet();
        }
    }
    if (took_part == 0) {
        rtp_batch_due = rtimestamp();
        return;
    }
    rtp_batch_step step = next_rtp_batch_step(rtp_batch_due, rtimestamp::now());
    rtp_batch_due = step.due;
    rtp_batch_timer.start_at(rtp_thread_queue, step.timer_at, callback(&call_port::next_rtp_batch));
}

void call_port::send_next_packet() {
    if (t38_send_interval(*this)) return;
    if (!is_usable_address(rtp_destination)) return;
    if (on_hold) {
        tx_timestamp += 80;
        if (++hold_intervals > 99) {
            hold_intervals = 0;
            send_comfort_noise();
        }
        // A trunk leg on hold still records and feeds its listeners with
        // what it receives.
        if ((!recordings.empty() || !listeners.empty()) && !trunk_name.empty())
            for (int ms = 0; ms < packet_size; ms += 10) write_record_block(pop_received_audio());
        return;
    }
    if (slot_event_in_progress(media_slots[0]) || slot_event_in_progress(media_slots[1]))
        send_telephone_event(*this);
    else
        send_audio();
}

void call_port::send_audio() {
    if (send_codec == -1) return;
    if (!talkspurt) tx_codec_state.reset_codec(send_codec);
    int silent_before = silent_frames;
    int blocks = 0;
    str payload;
    for (int ms = 0; ms < packet_size; ms += 10) {
        for (media_slot& s : media_slots)
            if (slot_head_is_event(s)) {
                s.event_idle = 0;
                send_telephone_event(*this);
                return;
            }
        payload += next_media_block(send_codec);
        blocks++;
    }
    if (blocks > 0 && silent_frames - silent_before == blocks && suppressed_packets < 50) {
        suppressed_packets++;
        // The time stamp follows the sampling clock through the silence,
        // so the next packet shows the gap to the peer's jitter buffer.
        tx_timestamp += (uint32_t)(packet_size * 8);
        return;
    }
    int payload_number = rx_codecs.get_payload(send_codec);
    if (payload_number < 0) return;
    frame_octets = payload.length();
    send_rtp_packet(payload, payload_number);
    suppressed_packets = 0;
}

void call_port::send_rtp_packet(const str& payload, int payload_number) {
    relay_offsets_set = 0;
    bool marker = !talkspurt;
    talkspurt = 1;
    event_marker_done = 0;
    transmit_rtp_packet(payload, marker, payload_number);
}

void call_port::send_relayed_packet(const str& payload, bool marker, int payload_number, rtimestamp now) {
    last_send_time = now;
    transmit_rtp_packet(payload, marker, payload_number);
}

void call_port::send_comfort_noise() {
    talkspurt = 0;
    send_rtp_packet(comfort_noise_payload(), comfort_noise_payload_number);
    talkspurt = 0;
}

void call_port::transmit_rtp_packet(const str& payload_in, bool marker, int payload_number) {
    if (payload_in.empty() || payload_number < 0) return;
    // Never toward an address the kernel would deliver locally.
    if (!is_usable_address(rtp_destination)) return;
    bool keyed = !local_key.empty();
    str payload = payload_in;
    if (keyed) {
        payload = str(payload_in.data(), payload_in.length());
        srtp_out.crypt_rtp(payload, tx_seq);
    }
    str packet = build_rtp_header(marker, payload_number, (uint16_t)tx_seq, tx_timestamp, local_ssrc);
    packet += payload;
    if (keyed) packet += srtp_out.rtp_auth_tag(packet);
    if (use_ipv4) rtp_socket4.send(packet);
    if (use_ipv6) rtp_socket6.send(packet);
    if (multicast) send_multicast(packet);
    tx_packets++;
    tx_octets += (uint32_t)(packet.length() - 12);
    tx_seq++;
    tx_timestamp += (uint32_t)(packet_size * 8);
}

bool call_port::update_rtp_destination() {
    ip_address target;
    if (symmetric_rtp && is_usable_address(learned_source))
        target = learned_source;
    else if (is_usable_address(sdp_media_address))
        target = sdp_media_address;
    else
        return false;
    if (target != rtp_destination) {
        if (multicast) {
            use_ipv4 = 0;
            use_ipv6 = 0;
            rtp_socket4.close();
            rtcp_socket4.close();
            rtp_socket6.close();
            rtcp_socket6.close();
        } else if (target.address.length() == 16) {
            use_ipv4 = 0;
            use_ipv6 = 1;
            rtp_socket6.set_destination(target);
            rtp_socket4.close();
            rtcp_socket4.close();
        } else {
            use_ipv4 = 1;
            use_ipv6 = 0;
            rtp_socket4.set_destination(target);
            rtp_socket6.close();
            rtcp_socket6.close();
        }
        rtp_destination = target;
        if (log_enabled(LOG_MEDIA, 6)) {
            if (send_codec == -1)
                write_log(LOG_MEDIA, 6,
                          str::format("Sending RTP for %s to %s, codec not set yet", call_id, address_to_text(target)),
                          str::null);
            else
                write_log(LOG_MEDIA, 6,
                          str::format("Sending RTP for %s to %s, codec %s", call_id, address_to_text(target),
                                      get_codec_name(send_codec)),
                          str::null);
        }
    }
    return true;
}

void call_port::send_multicast(const str& packet) {
    std::vector<UDP>& ports = rtp_destination.address.length() == 16 ? multicast_ports6 : multicast_ports4;
    for (UDP& socket : ports) {
        if (!socket.is_open()) continue;
        socket.set_destination(rtp_destination);
        socket.send(packet);
    }
}

void call_port::send_rtcp_update(int slot) {
    call_port* leg = used_call_port(slot);
    if (!leg) return;
    leg->send_rtcp_report();
    // A pass-through leg whose relayed stream went quiet keeps its NAT
    // binding and the peer's media time-out alive with comfort noise.
    if (leg->relay_offsets_set && leg->last_send_time.value != 0 &&
        rtimestamp::now().seconds_since(leg->last_send_time) > 5) {
        leg->send_comfort_noise();
        leg->relay_offsets_set = 1;
    }
    leg->rtcp_timer.start(rtp_thread_queue, rtimestamp::from_seconds(5), callback(&call_port::send_rtcp_update, slot));
}

void init_multicast_ports() {
    multicast_ports4.clear();
    multicast_ports6.clear();
    str setting = get_setting(s_mcast_addresses).trim(str::lws);
    if (setting.empty()) {
        if (system_ipv4) {
            UDP s;
            s.open(0, str(), true);
            multicast_ports4.push_back(s);
        }
        if (system_ipv6) {
            UDP s;
            s.open(0, c_0000000000000000, true);
            multicast_ports6.push_back(s);
        }
        return;
    }
    for (const str& word : split_to_list(setting, ' ')) {
        if (word.trim(str::lws).empty()) continue;
        str address = parse_ip_address(word.trim(str::lws));
        UDP s;
        // A socket that fails to open stays in the list and sends nothing.
        s.open(0, address, true);
        if (address.length() == 16)
            multicast_ports6.push_back(s);
        else
            multicast_ports4.push_back(s);
    }
}
