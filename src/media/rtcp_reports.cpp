// The leg's RTCP: the compound report every 5 seconds (SR, SDES and, when
// the peer asked for them, the extended report), the BYE at the end of the
// call, and the peer's reports (also as SRTCP).
#include "core/log.h"
#include "media/call_port.h"
#include "media/rtcp_packets.h"
#include "media/rtcp_statistics.h"
#include "security/srtp.h"

namespace {

}  // namespace

void call_port::send_rtcp_report() {
    timestamp now = timestamp::now();
    sender_report_fields f;
    f.local_ssrc = local_ssrc;
    f.tx_timestamp = tx_timestamp;
    f.tx_packets = tx_packets;
    f.tx_octets = tx_octets;
    if (!remote_ssrc.empty()) {
        f.remote_ssrc = remote_ssrc;
        f.rx_packets = rx_packets;
        f.lost = silent_frames;
        f.rx_ext_seq = rx_ext_seq;
        f.jitter = (uint32_t)rtcp_stats.jitter_ms();
        f.last_sr_ntp = last_sr_ntp;
        f.last_sr_arrival = timestamp(last_sr_arrival);
    }
    str sr = build_sender_report(f, now);
    str sdes = build_sdes_cname(local_ssrc, cname);
    // Both metric blocks are built every time: the quality report reads the
    // VoIP metrics also when the peer asked for no extended report.
    rtcp_stats.build_voip_metrics_block(remote_ssrc, send_codec, packet_size);
    rtcp_stats.build_statistics_summary_block(remote_ssrc);
    str xr = rtcp_stats.build_xr_packet(remote_ssrc, local_ssrc, rtimestamp::now());
    str compound = pad_rtcp_packet(sr);
    compound += pad_rtcp_packet(sdes);
    compound += pad_rtcp_packet(xr);
    send_rtcp_packet(compound);
    local_voip_metrics = rtcp_stats.voip_metrics_block;
}

void call_port::send_rtcp_packet(const str& packet) {
    str out = packet;
    if (!local_key.empty()) {
        // The 31-bit index space is used up: nothing goes out in the clear.
        if (rtcp_stats.srtcp_index > 0x7fffffffu) return;
        uint32_t index = rtcp_stats.srtcp_index++;
        if (!protect_srtcp(srtp_out, out, index, str())) return;
    }
    // A port of 0 or an all-zero host ("c=0.0.0.0", a hold) is nowhere:
    // Linux would deliver to the local host.
    if (!is_usable_address(rtcp_destination)) return;
    const str& host = rtcp_destination.address;
    UDP* socket = host.length() == 4 ? &rtcp_socket4 : host.length() == 16 ? &rtcp_socket6 : nullptr;
    if (socket == nullptr || !socket->is_open()) return;
    if (socket->get_destination() != rtcp_destination) socket->set_destination(rtcp_destination);
    socket->send(out);
}

void call_port::send_rtcp_bye(const str& reason) {
    if (!rtcp_started) return;
    rtcp_started = 0;
    send_rtcp_packet(pad_rtcp_packet(build_rtcp_bye(local_ssrc, reason)));
}

void call_port::receive_rtcp(const str& packet, const ip_address& source, rtimestamp now) {
    if (packet.empty()) return;
    if (!rtcp_source.address.empty() && rtcp_source.address != source.address) return;
    str plain = packet;
    if (!remote_key.empty()) {
        if (!srtp_in.keyed && remote_key.length() >= 30) srtp_in.init(remote_key.left(16), remote_key.substr(16, 14), str());
        srtcp_result r = unprotect_srtcp(srtp_in, plain, 0);
        if (r == srtcp_result::too_short) return;
        if (r == srtcp_result::wrong_mac) {
            if (log_enabled(LOG_MEDIA, 7))
                write_log(LOG_MEDIA, 7, str::format("Discard SRTCP packet from %s with wrong MAC", address_to_text(source)),
                          str::null);
            return;
        }
    }
    last_media_time = now;
    rtcp_source = source;
    if (symmetric_rtp) rtcp_destination = source;

    int offset = 0;
    str part;
    while (next_rtcp_part(plain, offset, part)) {
        if (part.length() < 8 || remote_ssrc.length() != 4 || part.substr(4, 4) != remote_ssrc) continue;
        int type = (int)part.at(1);
        if (type == rtcp_type_sr) {
            receive_sender_report(part);
        } else if (type == rtcp_type_xr) {
            int at = 8;
            str block;
            while (next_xr_block(part, at, block)) {
                switch (block.at(0)) {
                case xr_block_rrt:
                    rtcp_stats.receive_rrt(block, now);
                    break;
                case xr_block_dlrr:
                    rtcp_stats.receive_dlrr(local_ssrc, block, timestamp::now());
                    break;
                case xr_block_voip_metrics:
                    if (block.length() == voip_metrics_block_length) remote_voip_metrics = block;
                    break;
                default:
                    break;
                }
            }
        }
    }
}

void call_port::receive_sender_report(const str& sr) {
    // The sender information ends at byte 28.
    if (sr.length() < 28) return;
    timestamp now = timestamp::now();
    last_sr_ntp = sr.substr(10, 4);
    last_sr_arrival = now.ms();
    uint32_t n = ntp_middle_word(now);
    for (int at = 28; at + 24 <= sr.length(); at += 24) {
        if (sr.substr(at, 4) != local_ssrc) continue;
        remote_jitter = rtcp_get32(sr, at + 12);
        uint32_t lsr = rtcp_get32(sr, at + 16);
        // LSR 0: the peer has had no SR from the leg, so there is no round trip.
        if (lsr == 0) continue;
        rtcp_stats.add_rtt((int32_t)(n - lsr - rtcp_get32(sr, at + 20)));
    }
}
