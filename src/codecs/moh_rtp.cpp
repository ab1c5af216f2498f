#include "codecs/moh_rtp.h"

#include <cstring>

#include "codecs/codec_start.h"
#include "codecs/codec_table.h"
#include "core/ip.h"
#include "core/server_lock.h"

mutex moh_mutex;
std::map<int, moh_rtp> moh_rtps;

// The status dump runs on the call-control half: the map is read under the
// lock that guards it.
int moh_rtps_size() {
    mutex_holder h(srv_run_mutex);
    return (int)moh_rtps.size();
}

void moh_rtp::open(int p) {
    port = p;
    if (system_ipv6) socket6.open(p, c_0000000000000000, true);
    if (system_ipv4) socket4.open(p, c_0_0_0_0, true);
}

void moh_rtp::receive(const str& datagram) { receive_at(datagram, rtimestamp::now()); }

void moh_rtp::receive_at(const str& datagram, rtimestamp now) {
    const int len = datagram.length();
    if (len < 12) return;
    const unsigned b0 = datagram.at(0);
    if (b0 == 0 || b0 == 1 || (b0 & 0xc0) != 0x80) return;
    // Every length the header declares is checked against the datagram: a
    // CSRC list or extension that claims more than was received is dropped.
    int64_t offset = 12 + 4 * (int64_t)(b0 & 0x0f);
    if (b0 & 0x10) {
        if (offset + 4 > len) return;
        unsigned words = (datagram.at((int)offset + 2) << 8) | datagram.at((int)offset + 3);
        offset += 4 + 4 * (int64_t)words;
    }
    if (offset > len) return;
    str ssrc = datagram.substr(8, 4);
    if (source.empty()) {
        source = ssrc;
    } else if (ssrc != source) {
        if (now.ms_since(last_packet) <= 99) return;
        source = ssrc;
    }
    last_packet = now;
    // Payload types through the static numbers of the local map; an unknown
    // one decodes as mu-law, comfort noise gives nothing.
    int codec = get_local_codec((int)(datagram.at(1) & 0x7f));
    str pcm = codec_decode(decoder, codec, datagram.substr((int)offset), true);
    const int samples = pcm.length() / 2;
    // A last partial block of 80 is dropped: the ring moves in whole blocks.
    const int blocks = samples / moh_block;
    if (blocks == 0) return;
    const char* p = pcm.data();
    mutex_holder h(moh_mutex);
    for (int b = 0; b < blocks; b++) {
        memcpy(ring + write_pos, p + b * moh_block * 2, moh_block * 2);
        write_pos += moh_block;
        if (write_pos >= moh_ring_size) write_pos = 0;
    }
}

str moh_rtp::read(int position, int m) {
    if (m <= 0) return str();
    str out('\0', 2 * m);
    char* p = out.writable_data();
    // Never more blocks than the ring holds, whatever was asked.
    int blocks = (m > moh_ring_size ? moh_ring_size : m) / moh_block;
    int pos = position % moh_ring_size;
    if (pos < 0) pos += moh_ring_size;
    mutex_holder h(moh_mutex);
    for (int b = 0; b < blocks; b++) {
        if (pos + moh_block > moh_ring_size) pos = 0;
        memcpy(p + b * moh_block * 2, ring + pos, moh_block * 2);
        pos += moh_block;
    }
    return out;
}

int moh_rtp::write_position() {
    mutex_holder h(moh_mutex);
    return write_pos;
}
