// Feeds SRTP and SRTCP unprotection with arbitrary packets. The first byte
// chooses the suite (tag length 10, 4 or 0) and the path:
//   0: unprotect_rtp of the rest as received,
//   1: unprotect_rtcp of the rest as received,
//   2: protect_rtp of the rest, then unprotect_rtp, which must give it back,
//   3: protect_rtcp of the rest, then unprotect_rtcp, likewise,
//   4: the header length alone, on the fuzzer's own buffer (exact bounds).
#include <cstddef>
#include <cstdint>

#include "security/srtp.h"

static const int tag_lengths[3] = {10, 4, 0};

static void keyed(srtp_context& c, int tag_length) {
    static const str key("0123456789abcdef"), salt("saltsaltsaltsa");
    c.tag_length = tag_length;
    c.init(key, salt, str("\x01\x02\x03\x04"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    int tag_length = tag_lengths[(data[0] >> 4) % 3];
    const uint8_t* body = data + 1;
    int n = (int)size - 1;
    srtp_context sender, receiver;
    keyed(sender, tag_length);
    keyed(receiver, tag_length);
    switch (data[0] % 5) {
    case 0: {
        str packet(body, n);
        if (receiver.unprotect_rtp(packet) && packet.length() != n - tag_length) __builtin_trap();
        // The same packet once more, after the roll-over counter may have moved.
        str again(body, n);
        receiver.unprotect_rtp(again);
        break;
    }
    case 1: {
        str packet(body, n);
        if (receiver.unprotect_rtcp(packet) && packet.length() != n - 4 - receiver.rtcp_tag_length())
            __builtin_trap();
        break;
    }
    case 2: {
        str packet(body, n);
        if (!sender.protect_rtp(packet)) break;
        if (!receiver.unprotect_rtp(packet)) __builtin_trap();
        if (packet != str(body, n)) __builtin_trap();
        break;
    }
    case 3: {
        str packet(body, n);
        if (!sender.protect_rtcp(packet)) break;
        if (!receiver.unprotect_rtcp(packet)) __builtin_trap();
        if (packet != str(body, n)) __builtin_trap();
        break;
    }
    default: {
        int h = rtp_header_length(body, n);
        if (h > n) __builtin_trap();
        break;
    }
    }
    return 0;
}
