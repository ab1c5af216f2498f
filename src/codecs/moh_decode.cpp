// Stand-in for the codec states' decoding: mu-law, comfort noise and
// 16-bit linear only, until the codec table's decoders are merged.
#include "codecs/moh_decode.h"

#include <cstdint>

#include "codecs/wav_format.h"

str moh_decode_payload(int payload_type, const str& payload) {
    if (payload_type == 13 || payload.empty()) return str();
    str out(nullptr, payload.length() * 2);
    int16_t* s = reinterpret_cast<int16_t*>(out.writable_data());
    for (int i = 0; i < payload.length(); i++) s[i] = mulaw_to_linear[payload.at(i)];
    return out;
}
