#include "media/udptl.h"

namespace {

void put16(str& out, unsigned v) {
    out += str((byte)((v >> 8) & 0xFF), (byte)(v & 0xFF));
}

}  // namespace

str t38_indicator_ifp(int code) { return str((byte)1, (byte)((code & 63) << 1)); }

unsigned reverse_bits(unsigned b) {
    unsigned r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1u << i)) r |= 0x80u >> i;
    return r;
}

void t38_state::clear() {
    state = 0;
    counter = 0;
    tx_seq = 0;
    rx_seq = -1;
    hdlc_frame = str();
    station_id = str();
    history.clear();
    packet = str();
    redundancy = 3;
}

void t38_state::reset_sender() {
    state = 0;
    counter = 0;
}

void t38_state::send_ifp(const str& ifp) {
    while ((int)history.size() > redundancy) history.erase(history.begin());
    str p;
    put16(p, tx_seq & 0xFFFF);
    p += ifp;
    put16(p, (unsigned)history.size());
    for (const auto& h : history) p += h.second;
    packet = p;
    tx_seq += 1;
    history[tx_seq] = ifp;
}

str t38_state::next_packet() {
    if (state == 0) {
        if (counter == 0) send_ifp(t38_indicator_ifp(t38_indicator_no_signal));
        // Only the first interval of the state builds; the count stops
        // before it could wrap back to 0 on a call of many months.
        if (counter < 1000000) counter++;
    } else {
        if (counter == 0) send_ifp(t38_indicator_ifp(t38_indicator_ced));
        counter++;
        if (counter >= 3) {
            state = 0;
            counter = 0;
        }
    }
    return packet;
}

bool t38_state::receive(const str& d) {
    int n = d.length();
    // Sequence number and the primary IFP's length byte; the IFP must lie
    // inside the datagram (a longer length would read past what came).
    if (n < 3) return false;
    int length = (int)d.at(2);
    if (3 + length > n) return false;
    int seq = (int)((d.at(0) << 8) | d.at(1));
    if (seq <= rx_seq) return false;
    rx_seq = seq;
    if (length == 0) return false;
    str ifp = d.substr(3, length);
    unsigned b0 = ifp.at(0);
    int type = (int)((b0 >> 1) & 63);
    if (!(b0 & 0x80)) {
        if (type == t38_indicator_cng) {
            state = 1;
            counter = 0;
        }
        return true;
    }
    // Data: the field list begins at IFP byte 2; its first field needs a
    // type byte, a 2-byte length and data, and the data must fit.
    if (length < 2) return false;
    str r = ifp.substr(2);
    if (r.length() <= 3) return false;
    int field_length = (int)((r.at(1) << 8) | r.at(2)) + 1;
    if (3 + field_length > r.length()) return false;
    if (((r.at(0) >> 4) & 7) != 0) return false;
    if (type == 0) {
        if (hdlc_frame.length() + field_length > t38_max_hdlc_frame) {
            // No frame end came within any real frame's length: start over.
            hdlc_frame = str();
            return true;
        }
        hdlc_frame += r.substr(3, field_length);
        return true;
    }
    if (type == 2) {
        str frame = hdlc_frame;
        hdlc_frame = str();
        examine_frame(frame);
        return true;
    }
    return false;
}

void t38_state::examine_frame(const str& frame) {
    if (frame.length() < 3 || frame.at(2) != 0xC2) return;
    str id;
    for (int i = 3; i < frame.length(); i++) {
        unsigned c = reverse_bits(frame.at(i));
        // Only printable bytes: the identifier is written into logs and
        // link messages.
        if (c < 0x20 || c > 0x7E) continue;
        id = str((char)c, 1) + id;
    }
    id = id.trim(' ');
    // A frame without digits leaves the known identifier (and with it the
    // T.38 state of the leg) as it was.
    if (!id.empty()) station_id = id;
}
