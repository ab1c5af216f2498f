// Received UDPTL datagrams of any length and content through the T.38 end
// of a leg, one after the other (the first byte of each piece gives its
// length), with a send interval after each, so that sequence numbers,
// indicators, HDLC data, frames and the redundancy history all carry over.
#include <cstddef>
#include <cstdint>

#include "media/udptl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    t38_state t;
    t.clear();
    size_t pos = 0;
    while (pos < size) {
        size_t len = data[pos++];
        if (len > size - pos) len = size - pos;
        t.receive(str(data + pos, (int)len));
        t.next_packet();
        pos += len;
    }
    if (t.hdlc_frame.length() > t38_max_hdlc_frame) __builtin_trap();
    if (t.history.size() > 4) __builtin_trap();
    return 0;
}
