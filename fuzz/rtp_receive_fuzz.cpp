// Received RTP datagrams through a leg's receive path and relay: the first
// byte chooses plain or SRTP (with its tag length), the destination's mode
// (pass-through or composing) and a listener; then datagrams follow, each
// as a length byte and its bytes, received 0 to 255 ms apart (the next
// byte), so the SSRC lock, the roll-over guesses, the header lengths, the
// frame table and the destination's mixer all meet what a peer may send.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_table.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_media.h"

namespace {

int make_leg(const char* call_id) {
    int slot = allocate_call_port(str(call_id), str("fuzz"));
    if (slot >= 0) call_ports[slot].init(str(call_id));
    return slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    register_codecs();
    if (size < 1) return 0;
    int a_slot = make_leg("fuzz-a"), b_slot = make_leg("fuzz-b"), l_slot = make_leg("fuzz-l");
    if (a_slot < 0 || b_slot < 0 || l_slot < 0) return 0;
    call_port& a = call_ports[a_slot];
    call_port& b = call_ports[b_slot];
    uint8_t flags = data[0];
    for (call_port* p : {&a, &b}) {
        p->rx_codecs.clear();
        p->rx_codecs.add(0, codec_ulaw);
        p->rx_codecs.add(3, codec_gsm);
        p->rx_codecs.add(9, codec_g722);
        p->rx_codecs.add(18, codec_g729);
        p->rx_codecs.add(2, codec_g726);
        p->rx_codecs.add(101, codec_dtmf);
        p->rx_codecs.add(13, codec_cn);
        p->symmetric_rtp = 0;
        // No destination: nothing leaves the process.
        p->rtp_destination = ip_address();
    }
    b.send_codec = (flags & 0x10) ? codec_g722 : codec_ulaw;
    if (flags & 1) {
        static const uint8_t key[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
        a.remote_key = str(key, 30);
        a.srtp_in.tag_length = (flags & 2) ? 10 : 4;
    } else {
        a.remote_key = str();
    }
    a.rtp_destinations.insert(b_slot);
    b.claim_media_slot(a_slot, media_slot_rtp);
    b.passthrough = (flags & 4) ? 1 : 0;
    if (flags & 8) {
        a.listeners.insert(l_slot);
        call_ports[l_slot].claim_media_slot(a_slot, media_slot_listener);
    }
    rtimestamp now = rtimestamp::from_seconds(1000);
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t len = data[pos];
        now += rtimestamp::from_ms(data[pos + 1]);
        pos += 2;
        if (len > size - pos) len = size - pos;
        a.receive_rtp(str(data + pos, (int)len), ip_address(str("\x7f\x00\x00\x01", 4), 4000), now, 0);
        b.next_media_block(b.send_codec);
        call_ports[l_slot].next_media_block(codec_ulaw);
        pos += len;
    }
    release_call_port(a_slot);
    release_call_port(b_slot);
    release_call_port(l_slot);
    return 0;
}
