// The working state of every supported codec for one media stream, and the
// encoding and decoding of 16-bit linear audio (8000 samples a second, mono,
// host byte order, two bytes a sample in a str) by codec id.
//
// A stream can change codec at any time: each codec keeps its own memories
// here. Copying a codec_state copies nothing: the copy (and the target of an
// assignment) starts exactly as a newly constructed state, so library
// handles are never shared or freed twice.
//
// Threads: a codec_state belongs to one stream and is used by one thread at
// a time (the media thread); no lock.
#pragma once

#include "codecs/g722_codec.h"
#include "codecs/g726_coder.h"
#include "codecs/g729_coder.h"
#include "codecs/gsm_coder.h"
#include "core/str.h"

class codec_state {
public:
    codec_state();
    codec_state(const codec_state&);
    codec_state& operator=(const codec_state&);

    // Restarts the GSM and G.729 coders in both directions. The buffers, the
    // G.726 coders and the G.722 codec are left as they are.
    void reset();
    // Restarts the encoder of codec_gsm or codec_g729; other ids do nothing.
    void reset_codec(int codec);

    gsm_coder gsm_decoder;
    gsm_coder gsm_encoder;
    str encode_buffer;   // samples for the GSM encoder, less than one frame
    str decode_buffer;   // samples decoded from GSM, not yet handed out
    // At most this many bytes (2 s) wait in decode_buffer: a peer that
    // packs more GSM frames into its packets than the stream plays would
    // otherwise grow it without end. The oldest samples go first.
    static constexpr int decode_buffer_cap = 2 * 8000 * 2;
    g726_coder g726_encoder;   // 4 bits a sample
    g726_coder g726_decoder;
    g729a_encoder g729_encoder;
    g729a_decoder g729_decoder;
    g722::codec g722;

private:
    void start_fresh();
};

// The payload of the samples in the codec; an unknown id codes mu-law.
// Whole samples only (an odd trailing byte is ignored).
str codec_encode(codec_state& state, int codec, const str& samples);
// The samples of a payload in the codec; an unknown id decodes mu-law. The
// flush flag matters for GSM only: with it every decoded sample is returned,
// without it at most 80 (10 ms) and the rest is kept for the next call.
str codec_decode(codec_state& state, int codec, const str& payload, bool flush);

// G.711 of single values: the mu-law octet of a 16-bit sample (divided by 4
// toward zero first), the sample of a mu-law octet, and the A-law forms,
// which go through mu-law in both directions.
uint8_t ulaw_encode(int16_t sample);
int16_t ulaw_decode(uint8_t octet);
uint8_t alaw_encode(int16_t sample);
int16_t alaw_decode(uint8_t octet);
uint8_t ulaw_to_alaw(uint8_t octet);
uint8_t alaw_to_ulaw(uint8_t octet);
