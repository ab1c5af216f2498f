// The RTP receive path of a leg: which datagrams are media of the current
// stream, SRTP, the receive counters, the consumers of the decoded audio,
// and the relay of every packet to the legs this leg sends to: forwarded
// unchanged (re-stamped) to a pass-through destination, or cut into 10 ms
// frames for the media slots of a destination that composes its own stream.
//
// Runs on the media thread under srv_run_mutex.
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/conference_feed.h"
#include "media/leg_detectors.h"
#include "media/leg_media.h"
#include "media/rtp_frames.h"
#include "media/receive_stats.h"

namespace {

// A new SSRC is taken only after this long without accepted packets.
const int ssrc_lock_ms = 100;

// The roll-over deltas tried on an SRTP tag, in this order; 255 stands for
// a roll-over counter of 0.
const int srtp_roc_deltas[] = {0, 1, -1, 2, 3, 255};

bool is_mac_drop_milestone(uint32_t n) { return n == 10 || n == 100 || n == 1000; }

}  // namespace

uint32_t next_rx_ext_seq(uint32_t old_ext_seq, uint16_t sequence) {
    uint32_t value = (old_ext_seq & 0xFFFF0000u) | sequence;
    if (value < old_ext_seq && old_ext_seq - value > 32768) value += 65536;
    return value;
}

void call_port::receive_rtp(const str& packet, const ip_address& source, rtimestamp now, int arrival_8khz) {
    // 1. Size and kind: STUN (first byte 0 or 1) and anything that is not
    // RTP version 2 only keep the stream alive.
    const int length = packet.length();
    if (length < 12) return;
    unsigned first = packet.at(0);
    if (first <= 1 || (first & 0xC0) != 0x80) {
        last_media_time = now;
        return;
    }
    relay_packet p;
    p.payload_number = (int)(packet.at(1) & 0x7F);
    p.marker = (packet.at(1) & 0x80) != 0;
    p.codec = rx_codecs.get_codec(p.payload_number);

    // 2. Header length: CSRCs and the extension must lie inside the
    // datagram, else it is not a packet we can read.
    int header_length = 12 + 4 * (int)(first & 0x0F);
    if (first & 0x10) {
        if (header_length + 4 > length) return;
        header_length += 4 + 4 * (int)read_be16(packet, header_length + 2);
    }
    if (header_length > length) return;

    // 3. SSRC lock.
    str ssrc = packet.substr(8, 4);
    if (remote_ssrc.empty() || ssrc != remote_ssrc) {
        if (!remote_ssrc.empty()) {
            // Another sender inside the window is not our stream; it leaves
            // the receive context alone, so a stray packet cannot reset the
            // roll-over counter of the call.
            if (now.ms_since(last_media_time) < ssrc_lock_ms) return;
            if (log_enabled(LOG_MEDIA, 5)) write_log(LOG_MEDIA, 5, str("Tuning to new SSRC"), call_id);
        }
        remote_ssrc = ssrc;
        if (!remote_key.empty()) srtp_in.init(remote_key.substr(0, 16), remote_key.substr(16, 14), str('\0', 4));
    }

    p.sequence = read_be16(packet, 2);
    p.timestamp = read_be32(packet, 4);
    p.timestamp_bytes = packet.substr(4, 4);
    uint32_t old_ext_seq = rx_ext_seq;

    if (remote_key.empty()) {
        // 4. Plain RTP.
        rx_ext_seq = next_rx_ext_seq(rx_ext_seq, p.sequence);
        p.payload = packet.substr(header_length);
    } else {
        // 5. SRTP: a tag longer than the payload leaves nothing to check.
        int tag_length = srtp_in.tag_length > 0 ? srtp_in.tag_length : 0;
        if (header_length + tag_length > length) return;
        str tag = packet.substr(length - tag_length, tag_length);
        str authenticated = packet.substr(0, length - tag_length);
        bool matched = false;
        for (int delta : srtp_roc_deltas)
            if (srtp_in.check_rtp_auth_tag(tag, authenticated, delta)) {
                matched = true;
                break;
            }
        if (!matched) {
            srtp_mac_drops++;
            if (is_mac_drop_milestone(srtp_mac_drops) && log_enabled(LOG_MEDIA, 4))
                write_log(LOG_MEDIA, 4, str::format("Dropped %d SRTP packets with wrong MAC", (int)srtp_mac_drops),
                          call_id);
            return;
        }
        rx_ext_seq = srtp_in.roc * 65536u + p.sequence;
        p.payload = str(packet.substr(header_length, length - tag_length - header_length));
        srtp_in.set_rtp_index(p.sequence);
        srtp_in.crypt_rtp_from(p.payload, ssrc);
    }

    // 6. Source learning.
    if (source != learned_source) {
        learned_source = source;
        update_rtp_destination();
    }

    // 7. Counters and statistics.
    rx_packets++;
    rx_octets += (uint32_t)length;
    media_started = 1;
    stats_note_arrival(*this, p.timestamp, (uint32_t)now.to_125us());
    last_media_time = now;
    if (keep_receipt_times) {
        last_arrival_8khz = arrival_8khz;
        stats_note_receipt(*this, rx_ext_seq, p.timestamp, arrival_8khz);
    }

    // 8. A repetition feeds nothing further.
    if (rx_ext_seq == old_ext_seq) return;

    // 9. Telephone events.
    receive_telephone_event(*this, p);

    // 10. Decoding, only for a consumer of the audio.
    str pcm;
    bool wants_audio =
        detectors_want_audio(*this) || !recordings.empty() || !listeners.empty() || conference_wants_audio(*this);
    if (wants_audio) {
        if (is_decodable_codec(p.codec)) {
            pcm = codec_decode(rx_codec_state, p.codec, p.payload, true);
            note_decoded_audio(*this);
        } else {
            pcm = telephone_event_audio(*this, p);
        }
        // 11. In-band digits and the busy-tone detector.
        if (!pcm.empty()) feed_detectors(*this, pcm, p);
    }

    // 12. Own audio for recordings and listeners.
    if (!pcm.empty() && (!recordings.empty() || !listeners.empty()))
        for (int at = 0; at < pcm.length(); at += 160) push_received_audio(pcm.substr(at, 160));

    // 13. Conference.
    conference_receive(*this, p, pcm);

    // 14. Relay.
    relay_rtp_packet(p, now);
}

void call_port::relay_rtp_packet(const relay_packet& p, rtimestamp now) {
    for (int n : rtp_destinations) {
        call_port* d = used_call_port(n);
        if (!d) continue;
        if (d->passthrough == 1) {
            if (d->packet_size != packet_size) {
                if (log_enabled(LOG_MEDIA, 6))
                    write_log(LOG_MEDIA, 6,
                              str::format("Different packet size (%d and %d), callid %s, falling back to transcoding",
                                          (int)d->packet_size, (int)packet_size, call_id),
                              str::null);
                d->passthrough = 0;
                d->start_rtp();
            } else {
                bool fit = d->rx_codecs.get_payload(p.codec) >= 0 &&
                           (!d->codec_lock || p.codec == d->send_codec || p.codec == codec_dtmf || p.codec == codec_cn);
                if (fit) {
                    // The other destinations get the packet as well: a
                    // paging source reaches every one of its legs.
                    forward_relayed_packet(*d, p, now);
                    continue;
                }
                if (d->send_codec != -1) {
                    if (log_enabled(LOG_MEDIA, 6))
                        write_log(LOG_MEDIA, 6,
                                  str::format("Different Codecs (local %s, remote %s), callid %s, falling back to "
                                              "transcoding",
                                              get_codec_name(p.codec), get_codec_name(d->send_codec), call_id),
                                  str::null);
                    d->passthrough = 0;
                    d->start_rtp();
                }
            }
        }
        queue_relayed_packet(*d, p);
    }
}

void call_port::forward_relayed_packet(call_port& d, const relay_packet& p, rtimestamp now) {
    if (!d.relay_offsets_set) {
        d.relay_offsets_set = 1;
        d.relay_seq_offset = d.tx_seq - rx_ext_seq;
        d.relay_ts_offset = d.tx_timestamp - p.timestamp;
    }
    d.tx_seq = rx_ext_seq + d.relay_seq_offset;
    d.tx_timestamp = p.timestamp + d.relay_ts_offset;
    d.send_relayed_packet(p.payload, p.marker, d.rx_codecs.get_payload(p.codec), now);
}

void call_port::queue_relayed_packet(call_port& d, const relay_packet& p) {
    if (p.codec == codec_dtmf) {
        bool end = (p.payload.at(1) & 0x80) != 0;
        unsigned event = p.payload.at(0);
        if (p.payload.length() < 4) return;
        if (end)
            media_slot_clear(d, index, media_slot_rtp);
        else if (event <= 15)
            media_slot_put_event(d, index, media_slot_rtp, p.timestamp, p.timestamp_bytes, (int)event);
        return;
    }
    rtp_frame_layout layout;
    if (!get_rtp_frame_layout(p.codec, p.payload.length(), layout)) return;
    uint32_t ts = p.timestamp;
    for (int at = 0; at + layout.frame_bytes <= p.payload.length(); at += layout.frame_bytes) {
        media_slot_insert(d, index, media_slot_rtp, p.codec, ts, p.payload.substr(at, layout.frame_bytes));
        for (int e = 1; e < layout.entries; e++) media_slot_insert(d, index, media_slot_rtp, p.codec, ts + 80 * e, str());
        ts += 80 * layout.entries;
    }
}
