// Telephone events (RFC 4733) and in-band DTMF on both directions of a leg:
// learning the event payload of the received stream and reporting its
// events, tones for the leg's own consumers, in-band detection with its
// conversion into events, the call-progress detector's effect, and the
// sending of events as RFC 4733 packets or as generated tone.
//
// Everything runs on the media thread under srv_run_mutex.
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/timer.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "media/leg_detectors.h"
#include "media/rtp_frames.h"

namespace {

// Event payloads: code, end bit with volume 10, duration (16 bits).
constexpr uint8_t event_volume = 0x0A;
constexpr uint8_t event_end_bit = 0x80;

str event_payload(int event, uint32_t duration, bool end) {
    return str((byte)event, (byte)(end ? event_end_bit | event_volume : event_volume), (byte)((duration >> 8) & 0xff),
               (byte)(duration & 0xff));
}

str be32(uint32_t v) { return str((byte)(v >> 24), (byte)(v >> 16), (byte)(v >> 8), (byte)v); }

// Whether the in-band DTMF detector runs on this leg's decoded audio.
bool dtmf_detection_on(const call_port& leg) {
    return leg.fax_detection || (leg.rx_event_payload == -1 && leg.inband_decoding);
}

// The packet carries a telephone event of the learned payload number.
bool is_event_packet(const call_port& leg, const relay_packet& packet) {
    return leg.rx_event_payload >= 0 && packet.payload_number == leg.rx_event_payload;
}

// Sends one finished datagram on every active socket of the leg, as its
// other RTP packets go (never toward an empty or all-zero address).
void send_datagram(call_port& leg, const str& packet) {
    if (!is_usable_address(leg.rtp_destination)) return;
    if (leg.use_ipv4) leg.rtp_socket4.send(packet);
    if (leg.use_ipv6) leg.rtp_socket6.send(packet);
    if (leg.multicast) leg.send_multicast(packet);
}

// One in-band digit step of the conversion toward a destination that wants
// telephone events; the packet may become an event (or its end).
void convert_step(call_port& leg, int stable, int audio_bytes, relay_packet& packet) {
    auto make_event = [&](bool end) {
        packet.codec = codec_dtmf;
        packet.payload = event_payload(leg.conv_event, (uint32_t)leg.conv_duration, end);
        packet.timestamp = leg.conv_timestamp;
        packet.timestamp_bytes = be32(leg.conv_timestamp);
        int pn = leg.rx_codecs.get_payload(codec_dtmf);
        packet.payload_number = pn >= 0 ? pn : get_local_payload(codec_dtmf);
    };
    int samples = (audio_bytes / 160) * 80;
    bool digit = stable >= 0 && stable <= 15;
    if (digit && stable == leg.conv_event) {
        leg.conv_duration += samples;
        make_event(false);
    } else if (digit && leg.conv_event == -1) {
        leg.conv_event = stable;
        leg.conv_duration = samples;
        leg.conv_timestamp = packet.timestamp;
        make_event(false);
    } else if (digit) {
        // A digit that turns straight into another: this packet ends the
        // running event, so that destinations end it with their own end
        // packets; the new digit's event starts with the next packet.
        uint32_t now_timestamp = packet.timestamp;
        make_event(true);
        leg.conv_event = stable;
        leg.conv_duration = samples;
        leg.conv_timestamp = now_timestamp;
    } else if (leg.conv_duration > 0) {
        make_event(true);
        leg.conv_duration = 0;
        leg.conv_event = -1;
    }
}

}  // namespace

// --- receive side: the media path's hooks --------------------------------------

void receive_telephone_event(call_port& leg, const relay_packet& packet) {
    const str& p = packet.payload;
    if (leg.rx_event_payload == -1 && p.length() == 4 && p.at(0) <= 11) {
        leg.rx_event_payload = packet.payload_number;
        if (log_enabled(LOG_MEDIA, 7))
            write_log(LOG_MEDIA, 7, str::format("Received RFC4733 DTMF on codec %d", packet.payload_number), str::null);
    }
    // An event payload is four bytes; anything shorter carries no event.
    if (!is_event_packet(leg, packet) || p.length() < 4) return;
    if (packet.timestamp == leg.last_event_timestamp) return;
    int code = (int)p.at(0);
    // Only event codes: a code that happens to equal a digit's character
    // ('0' is 48) is another RFC 4733 event, never that digit.
    bool reportable = code <= 16 || code == 31;
    if (leg.analyse_dtmf && reportable) leg.report_digit(code);
    leg.last_event_timestamp = packet.timestamp;
    // A new event's tones start from nothing, even with no audio between
    // two events.
    leg.rx_event_samples = 0;
    if (reportable) leg.relay_digit_by_info(code);
}

bool detectors_want_audio(const call_port& leg) { return dtmf_detection_on(leg) || leg.tone_detection; }

bool is_telephone_event_payload(const call_port& leg, int payload_number) {
    return leg.rx_event_payload >= 0 && payload_number == leg.rx_event_payload;
}

str telephone_event_audio(call_port& leg, const relay_packet& packet) {
    str audio;
    if (!is_event_packet(leg, packet) || packet.payload.length() < 4) return audio;
    int code = (int)packet.payload.at(0);
    int duration = (int)((packet.payload.at(2) << 8) | packet.payload.at(3));
    // The tone follows the event's growing duration, at most 320 ms a packet.
    while (leg.rx_event_samples < duration && audio.length() <= 5119) {
        audio += leg.rx_dtmf_generator.generate(code);
        leg.rx_event_samples += 80;
    }
    return audio;
}

void note_decoded_audio(call_port& leg) {
    leg.rx_event_samples = 0;
    leg.rx_dtmf_generator.reset();
}

void feed_detectors(call_port& leg, const str& pcm, relay_packet& packet) {
    if (pcm.empty()) return;
    if (dtmf_detection_on(leg)) {
        leg.dtmf_detector.feed(pcm);
        str heard = leg.dtmf_detector.take_accepted();
        for (int i = 0; i < heard.length(); i++) {
            char c = (char)heard.at(i);
            if (c == 'F' && leg.fax_detection) {
                leg.report_digit('F');
                continue;
            }
            if (!leg.inband_decoding || c == ' ' || c == '?') continue;
            int code = dtmf_char_to_event(c);
            if (leg.analyse_dtmf) leg.report_digit(code);
            leg.relay_digit_by_info(code);
        }
        int stable = dtmf_char_to_event(leg.dtmf_detector.stable_digit());
        for (int d : leg.rtp_destinations) {
            call_port* dest = used_call_port(d);
            if (dest && dest->dtmf_to_rfc4733) convert_step(leg, stable, pcm.length(), packet);
        }
    }
    if (leg.tone_detection) {
        leg.tone_detector.feed(pcm);
        if (leg.tone_detector.hangup_tone) {
            // Every packet after the tone starts the timer again, until the
            // media supervision has ended the leg.
            leg.media_timeout = 0;
            leg.media_timer.start(sip_thread_queue, rtimestamp::from_ms(10), callback(&call_port::rtp_hangup, leg.index));
        }
    }
}

void send_telephone_event(call_port& leg) { leg.send_event(); }

// --- digits toward the call-control half and other legs ---------------------------

void call_port::report_digit(int code) {
    char c = 0;
    if (code >= 0 && code <= 9) c = (char)('0' + code);
    else if (code == 10) c = '*';
    else if (code == 11) c = '#';
    else if ((code >= '0' && code <= '9') || code == '*' || code == '#' || code == 'F') c = (char)code;
    else if (code == 16) c = 'R';
    else if (code == 31) c = 'S';
    if (c == 0) return;
    ctrl_dialog_dtmf(index, str(&c, 1));
}

void call_port::relay_digit_by_info(int code) {
    if (rx_codecs.get_payload(codec_dtmf) >= 0) return;
    for (int d : rtp_destinations) {
        call_port* dest = used_call_port(d);
        if (dest && dest->peer_telephone_event) dest->send_info_dtmf(code);
    }
}

// --- send side --------------------------------------------------------------------

str call_port::build_event_packet(int event, uint32_t duration, bool end) {
    int pn = rx_codecs.get_payload(codec_dtmf);
    str packet = build_rtp_header(!event_marker_done, pn & 0x7f, (uint16_t)tx_seq, tx_event_timestamp, local_ssrc);
    event_marker_done = 1;
    talkspurt = 0;
    str payload = event_payload(event, duration, end);
    if (!local_key.empty()) srtp_out.crypt_rtp(payload, tx_seq);
    packet += payload;
    return packet;
}

void call_port::send_event() {
    bool with_events = rx_codecs.get_payload(codec_dtmf) >= 0;
    uint32_t step = (uint32_t)packet_size * 8;
    auto send_end = [&]() {
        tx_event_duration += step;
        str packet = build_event_packet(tx_event, tx_event_duration, true);
        if (!local_key.empty()) packet += srtp_out.rtp_auth_tag(packet);
        for (int i = 0; i < 3; i++) send_datagram(*this, packet);
        tx_packets += 3;
        tx_octets += 3 * (uint32_t)packet.length() - 36;
        tx_seq++;
        tx_timestamp += step;
        tx_event_key = str();
    };
    // Ends the running event: three end packets, or one last packet of tone;
    // both slots are emptied and marked idle.
    auto finish = [&]() {
        if (with_events) {
            if (!tx_event_key.empty()) send_end();
        } else {
            send_inband_digit(tx_event);
            tx_dtmf_generator.reset();
        }
        tx_event_key = str();
        for (media_slot& s : media_slots) {
            s.event_idle = 1;
            s.head = s.tail = 0;
        }
    };
    // End check: an event whose source has gone quiet or sends audio again.
    for (media_slot& slot : media_slots) {
        if (slot.is_free() || slot.event_idle) continue;
        bool empty = slot.head == slot.tail;
        if (!empty && slot.codecs[slot.head] == codec_dtmf) continue;
        finish();
        return;
    }
    media_slot* active = nullptr;
    for (media_slot& slot : media_slots)
        if (!slot.is_free() && !slot.event_idle) {
            active = &slot;
            break;
        }
    if (!active) return;
    // A source that lost its end packets must not hold the event open: audio
    // queued behind the event entry ends it, and so does a duration that
    // would no longer fit the event's 16 bits (about 8 s).
    int held = (active->tail - active->head + media_slot::capacity) % media_slot::capacity;
    if (held > 1 || (!tx_event_key.empty() && tx_event_duration + 2 * step > 0xffff)) {
        finish();
        return;
    }
    const str& entry = active->frames[active->head];
    str key = entry.left(4);
    if (key != tx_event_key) {
        tx_event_key = key;
        tx_event_timestamp = tx_timestamp;
        tx_event = (int)entry.at(4);
        tx_event_duration = 0;
    }
    if (with_events) {
        tx_event_duration += step;
        str packet = build_event_packet(tx_event, tx_event_duration, false);
        if (!local_key.empty()) packet += srtp_out.rtp_auth_tag(packet);
        send_datagram(*this, packet);
        tx_packets++;
        tx_octets += (uint32_t)packet.length() - 12;
        tx_seq++;
        tx_timestamp += step;
    } else {
        tx_event_duration += step;   // bounds the tone as the packets' duration would
        send_inband_digit(tx_event);
    }
}

void call_port::send_inband_digit(int event) {
    if (send_codec < 0) return;
    int pn = rx_codecs.get_payload(send_codec);
    if (pn < 0) return;
    if (!talkspurt) tx_codec_state.reset_codec(send_codec);
    str samples;
    for (int ms = 0; ms < packet_size; ms += 10) samples += tx_dtmf_generator.generate(event);
    send_rtp_packet(codec_encode(tx_codec_state, send_codec, samples), pn);
}
