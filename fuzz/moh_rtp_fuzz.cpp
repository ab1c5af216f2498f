// Feeds a music-on-hold stream with arbitrary datagrams: the RTP header walk
// (CSRC list, extension), the sender switch and the decoding by payload
// type. The ring must keep its 80-sample blocks and every read its length.
#include <cstddef>
#include <cstdint>

#include "codecs/audio_source.h"
#include "codecs/codec_table.h"
#include "codecs/moh_rtp.h"
#include "core/ip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        system_ipv4 = system_ipv6 = false;  // no socket: the ring alone
        register_codecs();
        ready = true;
    }
    static audio_source listener;
    if (listener.kind != audio_source::kind_stream) listener.set(str("rtp:7000"));
    moh_rtp& stream = moh_rtps[7000];
    static int64_t clock_ms = 0;
    // The first byte spaces the datagrams in time; the rest is one datagram.
    clock_ms += size > 0 ? data[0] : 0;
    str datagram(size > 1 ? data + 1 : data, size > 1 ? (int)size - 1 : 0);
    stream.receive_at(datagram, rtimestamp::from_ms((int)(clock_ms % 2000000000)));
    int w = stream.write_position();
    if (w < 0 || w >= moh_ring_size || w % moh_block != 0) __builtin_trap();
    for (int n : {160, 320, 2562}) {
        if (listener.read(n).length() != n) __builtin_trap();
    }
    return 0;
}
