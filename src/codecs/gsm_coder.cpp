// libgsm keeps one option word for the layout; a coder that serves both RTP
// frames and WAV pairs switches it per call and sets the frame index, so a
// pair always starts with its first half even after an odd standard frame.
#include "codecs/gsm_coder.h"

#include <gsm.h>

#include <cstring>

gsm_coder::gsm_coder() = default;

gsm_coder::gsm_coder(const gsm_coder&) {}

gsm_coder& gsm_coder::operator=(const gsm_coder& other) {
    if (this != &other) reset();
    return *this;
}

gsm_coder::~gsm_coder() {
    if (handle) gsm_destroy(handle);
}

void gsm_coder::reset() {
    if (handle) gsm_destroy(handle);
    handle = nullptr;
}

bool gsm_coder::ready() {
    if (!handle) handle = gsm_create();
    return handle != nullptr;
}

void gsm_coder::set_wav49(bool on) {
    int value = on ? 1 : 0;
    gsm_option(handle, GSM_OPT_WAV49, &value);
    if (on) {
        int index = 0;
        gsm_option(handle, GSM_OPT_FRAME_INDEX, &index);
    }
}

void gsm_coder::encode_frame(const int16_t* samples, uint8_t* frame) {
    if (!ready()) {
        std::memset(frame, 0, frame_bytes);
        return;
    }
    // libgsm takes a writable pointer although it only reads the samples.
    gsm_signal in[frame_samples];
    std::memcpy(in, samples, sizeof in);
    set_wav49(false);
    gsm_encode(handle, in, frame);
}

bool gsm_coder::decode_frame(const uint8_t* frame, int16_t* samples) {
    gsm_byte in[frame_bytes];
    std::memcpy(in, frame, sizeof in);
    if (!ready()) {
        std::memset(samples, 0, frame_samples * sizeof(int16_t));
        return false;
    }
    set_wav49(false);
    if (gsm_decode(handle, in, samples) != 0) {
        std::memset(samples, 0, frame_samples * sizeof(int16_t));
        return false;
    }
    return true;
}

void gsm_coder::encode_pair(const int16_t* samples, uint8_t* pair) {
    std::memset(pair, 0, pair_bytes);
    if (!ready()) return;
    gsm_signal in[pair_samples];
    std::memcpy(in, samples, sizeof in);
    set_wav49(true);
    // The first half fills bytes 0..32 (the low nibble of byte 32), the
    // second half writes byte 32 again with its own nibble on top, then
    // bytes 33..64.
    gsm_encode(handle, in, pair);
    gsm_encode(handle, in + frame_samples, pair + 32);
    set_wav49(false);
}

void gsm_coder::decode_pair(const uint8_t* pair, int16_t* samples) {
    gsm_byte in[pair_bytes];
    std::memcpy(in, pair, sizeof in);
    if (!ready()) {
        std::memset(samples, 0, pair_samples * sizeof(int16_t));
        return;
    }
    set_wav49(true);
    // The first half reads 33 bytes and keeps the upper nibble of byte 32
    // for the second half, which reads bytes 33..64.
    if (gsm_decode(handle, in, samples) != 0) std::memset(samples, 0, frame_samples * sizeof(int16_t));
    if (gsm_decode(handle, in + frame_bytes, samples + frame_samples) != 0)
        std::memset(samples + frame_samples, 0, frame_samples * sizeof(int16_t));
    set_wav49(false);
}
