// One GSM 06.10 full-rate coder (libgsm) for one direction of one stream or
// file: standard 33-byte frames of 160 samples, and the 65-byte frame pairs
// of WAV files (format 49), in which two frames share byte 32.
//
// The libgsm handle belongs to this object alone: a copy gets a fresh handle
// of its own, so no handle is ever shared or freed twice. Used by one thread
// at a time; no lock.
#pragma once

#include <cstdint>

struct gsm_state;

class gsm_coder {
public:
    static constexpr int frame_samples = 160;
    static constexpr int frame_bytes = 33;
    static constexpr int pair_samples = 320;
    static constexpr int pair_bytes = 65;

    gsm_coder();
    gsm_coder(const gsm_coder&);             // a fresh coder, nothing copied
    gsm_coder& operator=(const gsm_coder&);  // restarts this coder
    ~gsm_coder();

    // Starts from the initial state of GSM 06.10. The libgsm handle is made
    // at the first use, so a leg that never codes GSM never allocates one
    // (every leg has four coders and is reset at each release).
    void reset();

    // 160 samples into one 33-byte frame.
    void encode_frame(const int16_t* samples, uint8_t* frame);
    // One 33-byte frame into 160 samples; false (and 160 zero samples) when
    // the frame does not carry the GSM signature nibble.
    bool decode_frame(const uint8_t* frame, int16_t* samples);

    // 320 samples into one 65-byte pair (WAV49 layout).
    void encode_pair(const int16_t* samples, uint8_t* pair);
    // One 65-byte pair into 320 samples.
    void decode_pair(const uint8_t* pair, int16_t* samples);

    // Whether the coder has (or can get) its libgsm handle.
    bool valid() { return ready(); }

private:
    void set_wav49(bool on);
    // Makes the handle when there is none; false when that fails.
    bool ready();

    gsm_state* handle = nullptr;
};
