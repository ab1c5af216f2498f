// Payloads of any length and content through every decoder of one stream,
// in pieces, with the GSM flush flag from the input; the same bytes then go
// through every encoder as samples. The first byte picks the codec of each
// piece, the next its length.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_state.h"
#include "codecs/codec_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    register_codecs();
    const int codecs[] = {codec_ulaw, codec_alaw, codec_gsm,  codec_g726, codec_linear,
                          codec_g722, codec_g729, codec_cn,   codec_dtmf, 4711, -1};
    const int count = sizeof codecs / sizeof codecs[0];
    codec_state st;
    size_t pos = 0;
    while (pos + 2 <= size) {
        int codec = codecs[data[pos] % count];
        bool flush = data[pos] & 0x80;
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        str piece(data + pos, int(len));
        codec_decode(st, codec, piece, flush);
        codec_encode(st, codec, piece);
        if (data[pos - 2] & 0x40) st.reset();
        if (data[pos - 2] & 0x20) st.reset_codec(codec);
        pos += len;
    }
    codec_state copy(st);
    codec_decode(copy, codec_gsm, str(data, int(size)), true);
    return 0;
}
