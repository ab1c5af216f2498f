// G.729 Annex A through libbcg729: one encoder context or one decoder
// context, owned by this object alone (a copy gets fresh contexts, nothing is
// shared or freed twice). Voice activity detection is off, so every frame is
// 10 bytes, packed in the bit order of RTP payload 18. Before decoding, the
// pitch parity bit is rewritten from the frame's own pitch delay: the
// library would otherwise treat a frame with a wrong parity bit as damaged,
// and the exchange never checks that bit.
//
// Used by one thread at a time; no lock.
#pragma once

#include <cstdint>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

class g729a_encoder {
public:
    static constexpr int frame_samples = 80;
    static constexpr int frame_bytes = 10;

    g729a_encoder();
    g729a_encoder(const g729a_encoder&);             // fresh context
    g729a_encoder& operator=(const g729a_encoder&);  // restarts this one
    ~g729a_encoder();

    // Closes the context; the next frame opens a new one (a context is
    // made at the first use only, so a leg that never codes G.729 never
    // allocates one).
    void reset();
    // 80 samples into one 10-byte frame.
    void encode_frame(const int16_t* samples, uint8_t* frame);

private:
    bcg729EncoderChannelContextStruct_struct* context = nullptr;
};

class g729a_decoder {
public:
    static constexpr int frame_samples = 80;
    static constexpr int frame_bytes = 10;

    g729a_decoder();
    g729a_decoder(const g729a_decoder&);
    g729a_decoder& operator=(const g729a_decoder&);
    ~g729a_decoder();

    void reset();   // as the encoder's
    // One 10-byte frame into 80 samples.
    void decode_frame(const uint8_t* frame, int16_t* samples);

private:
    bcg729DecoderChannelContextStruct_struct* context = nullptr;
};

// Sets bit 26 of a 10-byte frame (the parity of the first pitch delay) to
// the parity that the frame's pitch delay bits give.
void g729_set_pitch_parity(uint8_t* frame);
