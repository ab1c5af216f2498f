// A failed context allocation leaves the coder without a context: it then
// gives a silent frame or silence instead of touching a null pointer.
#include "codecs/g729_coder.h"

// The library's headers declare C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstring>

g729a_encoder::g729a_encoder() = default;

g729a_encoder::g729a_encoder(const g729a_encoder&) {}

g729a_encoder& g729a_encoder::operator=(const g729a_encoder& other) {
    if (this != &other) reset();
    return *this;
}

g729a_encoder::~g729a_encoder() {
    if (context) closeBcg729EncoderChannel(context);
}

void g729a_encoder::reset() {
    if (context) closeBcg729EncoderChannel(context);
    context = nullptr;
}

void g729a_encoder::encode_frame(const int16_t* samples, uint8_t* frame) {
    std::memset(frame, 0, frame_bytes);
    if (!context) context = initBcg729EncoderChannel(0);
    if (!context) return;
    uint8_t out[frame_bytes] = {};
    uint8_t length = 0;
    bcg729Encoder(context, samples, out, &length);
    // Without voice activity detection every frame is a full one.
    std::memcpy(frame, out, frame_bytes);
}

g729a_decoder::g729a_decoder() = default;

g729a_decoder::g729a_decoder(const g729a_decoder&) {}

g729a_decoder& g729a_decoder::operator=(const g729a_decoder& other) {
    if (this != &other) reset();
    return *this;
}

g729a_decoder::~g729a_decoder() {
    if (context) closeBcg729DecoderChannel(context);
}

void g729a_decoder::reset() {
    if (context) closeBcg729DecoderChannel(context);
    context = nullptr;
}

void g729a_decoder::decode_frame(const uint8_t* frame, int16_t* samples) {
    if (!context) context = initBcg729DecoderChannel();
    if (!context) {
        std::memset(samples, 0, frame_samples * sizeof(int16_t));
        return;
    }
    uint8_t in[frame_bytes];
    std::memcpy(in, frame, frame_bytes);
    g729_set_pitch_parity(in);
    bcg729Decoder(context, in, frame_bytes, 0, 0, 0, samples);
}

// Bits are numbered from the most significant bit of byte 0. The first pitch
// delay takes bits 18 to 25, its parity bit is bit 26; the parity covers the
// six most significant bits of the delay and is odd (it makes the sum of the
// seven bits plus one even).
static int frame_bit(const uint8_t* frame, int n) { return (frame[n >> 3] >> (7 - (n & 7))) & 1; }

void g729_set_pitch_parity(uint8_t* frame) {
    int sum = 1;
    for (int n = 18; n < 24; n++) sum += frame_bit(frame, n);
    int parity = sum & 1;
    uint8_t mask = uint8_t(1 << (7 - (26 & 7)));
    frame[26 >> 3] = uint8_t(parity ? (frame[26 >> 3] | mask) : (frame[26 >> 3] & ~mask));
}
