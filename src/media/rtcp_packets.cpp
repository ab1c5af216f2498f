// RTCP packets of the legs and their SRTCP protection.
#include "media/rtcp_packets.h"

#include "security/srtp.h"

namespace {

void put16(str& s, uint32_t v) {
    s += (char)((v >> 8) & 0xff);
    s += (char)(v & 0xff);
}

void put32(str& s, uint32_t v) {
    s += (char)((v >> 24) & 0xff);
    s += (char)((v >> 16) & 0xff);
    s += (char)((v >> 8) & 0xff);
    s += (char)(v & 0xff);
}

void put_ssrc(str& s, const str& ssrc) {
    if (ssrc.length() == 4)
        s += ssrc;
    else
        put32(s, 0);
}

}  // namespace

uint32_t rtcp_get32(const str& s, int at) {
    return (s.at(at) << 24) | (s.at(at + 1) << 16) | (s.at(at + 2) << 8) | s.at(at + 3);
}

str pad_rtcp_packet(const str& packet) {
    int n = packet.length();
    if (n == 0) return str();
    str out = packet;
    while (out.length() % 4 != 0 || out.length() < 4) out += (char)0;
    uint32_t words = (uint32_t)((n + 3) / 4 - 1);
    if (n < 4) words = (uint32_t)(out.length() / 4 - 1);
    out.set_at(2, (byte)((words >> 8) & 0xff));
    out.set_at(3, (byte)(words & 0xff));
    return out;
}

str build_sender_report(const sender_report_fields& f, timestamp now) {
    bool block = !f.remote_ssrc.empty();
    str sr;
    sr += (char)(block ? 0x81 : 0x80);
    sr += (char)rtcp_type_sr;
    put16(sr, 0);
    put_ssrc(sr, f.local_ssrc);
    put32(sr, (uint32_t)(now.to_seconds() + 2208988800ull));
    put32(sr, (uint32_t)(now.ms() % 1000) * 4294967u);
    put32(sr, f.tx_timestamp);
    put32(sr, f.tx_packets);
    put32(sr, f.tx_octets);
    if (!block) return sr;
    put_ssrc(sr, f.remote_ssrc);
    uint32_t lost = f.lost > 0 ? (uint32_t)f.lost : 0;
    uint64_t whole = (uint64_t)f.rx_packets + lost;
    uint64_t fraction = whole == 0 ? 0 : (uint64_t)lost * 256 / whole;
    if (fraction > 255) fraction = 255;
    if (lost > 0x7fffff) lost = 0x7fffff;   // the 24-bit field is signed
    sr += (char)fraction;
    sr += (char)((lost >> 16) & 0xff);
    sr += (char)((lost >> 8) & 0xff);
    sr += (char)(lost & 0xff);
    put32(sr, f.rx_ext_seq);
    put32(sr, f.jitter);
    if (f.last_sr_ntp.length() == 4) {
        sr += f.last_sr_ntp;
        uint64_t ms = now.value > f.last_sr_arrival.value ? now.value - f.last_sr_arrival.value : 0;
        put32(sr, (uint32_t)(ms * 65536 / 1000));
    } else {
        put32(sr, 0);
        put32(sr, 0);
    }
    return sr;
}

str build_sdes_cname(const str& local_ssrc, const str& cname) {
    str s;
    s += (char)0x81;
    s += (char)rtcp_type_sdes;
    put16(s, 0);
    put_ssrc(s, local_ssrc);
    s += (char)1;
    s += (char)(cname.length() & 0xff);
    s += cname;
    s += (char)0;
    return s;
}

str build_rtcp_bye(const str& local_ssrc, const str& reason) {
    str text = reason.length() > 255 ? reason.left(255) : reason;
    str s;
    s += (char)0x81;
    s += (char)rtcp_type_bye;
    put16(s, 0);
    put_ssrc(s, local_ssrc);
    s += (char)text.length();
    s += text;
    return s;
}

bool protect_srtcp(srtp_context& context, str& packet, uint32_t index, const str& mki) {
    if (!context.keyed || packet.length() < 8) return false;
    str payload = packet.substr(8);
    if (!context.crypt_rtcp(payload, index & 0x7fffffffu)) return false;
    str out = packet.left(8);
    out += payload;
    put32(out, 0x80000000u | (index & 0x7fffffffu));
    int before_tag = out.length();
    context.add_rtcp_auth_tag(out);
    if (!mki.empty()) {
        str tag = out.substr(before_tag);
        out = out.left(before_tag);
        out += mki;
        out += tag;
    }
    packet = out;
    return true;
}

srtcp_result unprotect_srtcp(srtp_context& context, str& packet, int mki_length) {
    int n = packet.length();
    int t = context.rtcp_tag_length();
    if (mki_length < 0) mki_length = 0;
    if (n < 8 + 4 + mki_length + t) return srtcp_result::too_short;
    if (!context.keyed) return srtcp_result::wrong_mac;
    int index_at = n - t - mki_length - 4;
    // The tag covers header to index; the identifier sits outside it.
    str covered = packet.left(index_at + 4);
    if (t > 0) covered += packet.substr(n - t);
    if (!context.check_rtcp_auth_tag(covered)) return srtcp_result::wrong_mac;
    uint32_t e_index = rtcp_get32(packet, index_at);
    if (e_index & 0x80000000u) {
        str payload = packet.substr(8, index_at - 8);
        if (!context.crypt_rtcp_from(payload, e_index & 0x7fffffffu, packet.substr(4, 4))) return srtcp_result::wrong_mac;
        str out = packet.left(8);
        out += payload;
        packet = out;
    } else {
        packet = packet.left(index_at);
    }
    return srtcp_result::ok;
}

bool next_rtcp_part(const str& packet, int& offset, str& part) {
    int n = packet.length();
    if (offset < 0 || n - offset <= 4) return false;
    int length = ((int)packet.at(offset + 2) * 256 + (int)packet.at(offset + 3) + 1) * 4;
    if (length > n - offset) return false;
    part = packet.substr(offset, length);
    offset += length;
    return true;
}

bool next_xr_block(const str& xr, int& offset, str& block) {
    int n = xr.length();
    if (offset < 8) offset = 8;
    if (n - offset < 4) return false;
    int length = ((int)xr.at(offset + 2) * 256 + (int)xr.at(offset + 3) + 1) * 4;
    if (length > n - offset) return false;
    block = xr.substr(offset, length);
    offset += length;
    return true;
}
