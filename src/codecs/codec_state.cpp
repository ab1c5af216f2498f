// Encoding and decoding by codec id. Every loop is bounded by the whole
// frames the input holds; partial frames are kept or ignored as each codec
// needs, never read past.
#include "codecs/codec_state.h"

#include <cstring>

#include "codecs/codec_table.h"

codec_state::codec_state() { start_fresh(); }

codec_state::codec_state(const codec_state&) { start_fresh(); }

codec_state& codec_state::operator=(const codec_state& other) {
    // Assigning a state to itself must not wipe a running stream.
    if (this != &other) start_fresh();
    return *this;
}

// Brings every member to its initial state, whatever it held before. The four bits set on both
// G.726 coders are what encode_g726 and decode_g726 count on when they put two codes in a byte.
void codec_state::start_fresh() {
    encode_buffer = str();
    decode_buffer = str();
    g726_encoder.reset();
    g726_encoder.set_bits(4);
    g726_decoder.reset();
    g726_decoder.set_bits(4);
    g722.reset();
    reset();
}

void codec_state::reset() {
    gsm_decoder.reset();
    gsm_encoder.reset();
    g729_encoder.reset();
    g729_decoder.reset();
}

void codec_state::reset_codec(int codec) {
    // Ids not registered yet are also -1, so without this test "no codec" would match codec_gsm
    // before register_codecs has run.
    if (codec == -1) return;
    if (codec == codec_gsm) gsm_encoder.reset();
    else if (codec == codec_g729) g729_encoder.reset();
}

// ---------------------------------------------------------------------------
// G.711 tables, built once at load time.

namespace {

// The mu-law code of a 14-bit value (-8192..8191): bias 33, the segment from
// the position of the top bit, four mantissa bits, inverted for transmission.
uint8_t ulaw_of_14bit(int value) {
    // Worked example: 150 becomes 183 with the bias, which lies in segment 2 (128 to 255); 183 >>
    // 3 is 22, whose low four bits are 6, so the code is 0x26 and goes out as 0xD9. For -150 the
    // mask 0x7F leaves the sign bit clear and gives 0x59.
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    // The clip also covers 8192, the magnitude of the lowest input.
    if (value > 8159) value = 8159;
    value += 33;
    int segment = 0;
    // Segment n holds biased values up to (64 << n) - 1.
    while (segment < 8 && value >= (0x40 << segment)) segment++;
    // Only the clipped value 8159 gets here, since 8159 + 33 is 8192, one past segment 7. It takes
    // the largest magnitude code, the same one that 8158 gets.
    if (segment >= 8) return uint8_t(0x7F ^ mask);
    return uint8_t(((segment << 4) | ((value >> (segment + 1)) & 0x0F)) ^ mask);
}

// The G.711 conversion tables between the two laws, for the magnitude half
// (index by the code with the sign bit cleared, transmission inversion
// removed).
const uint8_t u2a[128] = {
      1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,
      9,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,
     25,  27,  29,  31,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,
     46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,
     64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
     80,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,
     97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};
// Entries count from 0 here but from 1 in u2a, which is why g711_tables subtracts 1 from u2a
// values only. Some values occur twice, so different A-law codes can become the same mu-law code
// and a round trip need not return the original.
const uint8_t a2u[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,
    30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,  65,  66,
    67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// All G.711 conversions are lookups in these tables. Only the mu-law encoder and decoder are
// computed from the arithmetic; the A-law tables are derived from them through u2a and a2u, so a
// change to the mu-law side also changes A-law results.
struct g711_tables {
    uint8_t ulaw_encode[16384];
    int16_t ulaw_decode[256];
    uint8_t ulaw_to_alaw[256];
    uint8_t alaw_to_ulaw[256];
    int16_t alaw_decode[256];
    g711_tables() {
        // The offset of 8192 moves the signed 14-bit range to indexes 0 to 16383; ulaw_encode
        // applies the same offset.
        for (int v = -8192; v < 8192; v++) ulaw_encode[v + 8192] = ulaw_of_14bit(v);
        for (int c = 0; c < 256; c++) {
            // Undoing the inversion makes the top bit mean negative. For 0xD9, d is 0x26, so e is
            // 2 and m is 6, and ((48 + 132) << 2) - 132 gives 588. That is the decoded value of a
            // 16-bit sample of 600, which was coded as 150.
            int d = ~c & 0xFF;
            int e = (d >> 4) & 7, m = d & 0x0F;
            int magnitude = ((m * 8 + 132) << e) - 132;
            ulaw_decode[c] = int16_t((d & 0x80) ? -magnitude : magnitude);
            // A set top bit marks a positive sample in both laws. The first XOR strips the sign
            // and the inversion to give an index from 0 to 127, and the outer one puts the sign
            // and the A-law bit pattern back. Mu-law 0xFF has index 0, entry 1, and becomes 0xD5.
            ulaw_to_alaw[c] = uint8_t((c & 0x80) ? (0xD5 ^ (u2a[0xFF ^ c] - 1)) : (0x55 ^ (u2a[0x7F ^ c] - 1)));
            alaw_to_ulaw[c] = uint8_t((c & 0x80) ? (0xFF ^ a2u[c ^ 0xD5]) : (0x7F ^ a2u[c ^ 0x55]));
        }
        // This needs a loop of its own: alaw_to_ulaw can point to any entry of ulaw_decode,
        // including ones the loop above would not have filled yet.
        for (int c = 0; c < 256; c++) alaw_decode[c] = ulaw_decode[alaw_to_ulaw[c]];
    }
};

const g711_tables g711;

}  // namespace

// Division by 4 gives -8192 to 8191 for every 16-bit sample, so the index stays inside the table.
uint8_t ulaw_encode(int16_t sample) { return g711.ulaw_encode[sample / 4 + 8192]; }
int16_t ulaw_decode(uint8_t octet) { return g711.ulaw_decode[octet]; }
uint8_t alaw_encode(int16_t sample) { return g711.ulaw_to_alaw[ulaw_encode(sample)]; }
int16_t alaw_decode(uint8_t octet) { return g711.alaw_decode[octet]; }
uint8_t ulaw_to_alaw(uint8_t octet) { return g711.ulaw_to_alaw[octet]; }
uint8_t alaw_to_ulaw(uint8_t octet) { return g711.alaw_to_ulaw[octet]; }

// ---------------------------------------------------------------------------

namespace {

// Samples are read byte-wise: a str's bytes carry no alignment promise.
inline int16_t sample_at(const uint8_t* p, int i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

// Collects samples across calls, because GSM codes whole frames only. With 160-sample frames, a
// first call with 80 samples returns nothing and the second returns one frame.
str encode_gsm(codec_state& st, const str& samples) {
    // Whole samples only: a stray odd byte kept here would shift every later
    // sample by one byte.
    st.encode_buffer += (samples.length() & 1) ? samples.left(samples.length() - 1) : samples;
    int frames = st.encode_buffer.length() / (2 * gsm_coder::frame_samples);
    if (frames == 0) return str();
    str out(nullptr, frames * gsm_coder::frame_bytes);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.writable_data());
    const char* in = st.encode_buffer.data();
    int16_t frame[gsm_coder::frame_samples];
    for (int f = 0; f < frames; f++) {
        std::memcpy(frame, in + f * 2 * gsm_coder::frame_samples, sizeof frame);
        st.gsm_encoder.encode_frame(frame, o + f * gsm_coder::frame_bytes);
    }
    // Keeps the incomplete frame for the next call; the coded samples must go, or they would be
    // sent again.
    st.encode_buffer = st.encode_buffer.substr(frames * 2 * gsm_coder::frame_samples);
    return out;
}

// Decodes the payload into decode_buffer and then hands out part of it or everything. An empty
// payload is a valid call that only draws on samples already waiting.
str decode_gsm(codec_state& st, const str& payload, bool flush) {
    int n = payload.length();
    if (n > 0) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(payload.data());
        // The length alone tells the two packings apart: a whole number of single frames is read
        // as such, and any other length as packed pairs, with an incomplete pair at the end
        // ignored.
        if (n % gsm_coder::frame_bytes == 0) {
            int frames = n / gsm_coder::frame_bytes;
            int16_t pcm[gsm_coder::frame_samples];
            for (int f = 0; f < frames; f++) {
                st.gsm_decoder.decode_frame(in + f * gsm_coder::frame_bytes, pcm);
                st.decode_buffer.append(pcm, sizeof pcm);
            }
        } else {
            int pairs = n / gsm_coder::pair_bytes;
            int16_t pcm[gsm_coder::pair_samples];
            for (int f = 0; f < pairs; f++) {
                st.gsm_decoder.decode_pair(in + f * gsm_coder::pair_bytes, pcm);
                st.decode_buffer.append(pcm, sizeof pcm);
            }
        }
    }
    // Whole samples are appended and taken, and the cap is even, so cutting the excess from the
    // front never splits a sample.
    int excess = st.decode_buffer.length() - codec_state::decode_buffer_cap;
    if (excess > 0) st.decode_buffer = st.decode_buffer.substr(excess);
    if (flush) {
        str all = st.decode_buffer;
        st.decode_buffer = str();
        return all;
    }
    // The limit is in bytes: 160 bytes are 80 samples, so a 160-sample frame takes two calls to
    // hand out.
    int take = st.decode_buffer.length() < 160 ? st.decode_buffer.length() : 160;
    str out = st.decode_buffer.left(take);
    st.decode_buffer = st.decode_buffer.substr(take);
    return out;
}

// Unlike encode_gsm this keeps no remainder: samples after the last whole frame are dropped, so
// callers should pass multiples of the frame size.
str encode_g729(codec_state& st, const str& samples) {
    int frames = samples.length() / (2 * g729a_encoder::frame_samples);
    if (frames == 0) return str();
    str out(nullptr, frames * g729a_encoder::frame_bytes);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.writable_data());
    const char* in = samples.data();
    int16_t frame[g729a_encoder::frame_samples];
    for (int f = 0; f < frames; f++) {
        std::memcpy(frame, in + f * 2 * g729a_encoder::frame_samples, sizeof frame);
        st.g729_encoder.encode_frame(frame, o + f * g729a_encoder::frame_bytes);
    }
    return out;
}

str decode_g729(codec_state& st, const str& payload) {
    // A frame shorter than 10 bytes (an Annex B comfort-noise frame, a
    // truncated packet) never reaches the library.
    int frames = payload.length() / g729a_decoder::frame_bytes;
    if (frames == 0) return str();
    str out(nullptr, frames * 2 * g729a_decoder::frame_samples);
    char* o = out.writable_data();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(payload.data());
    int16_t pcm[g729a_decoder::frame_samples];
    for (int f = 0; f < frames; f++) {
        st.g729_decoder.decode_frame(in + f * g729a_decoder::frame_bytes, pcm);
        std::memcpy(o + f * sizeof pcm, pcm, sizeof pcm);
    }
    return out;
}

// Two 4-bit codes a byte, the first sample's in the low nibble. An odd
// trailing sample is not coded (callers pass whole 10 ms blocks), so the
// encoder never runs ahead of what the far end can decode.
str encode_g726(codec_state& st, const str& samples) {
    // Four input bytes are two samples, which make one output byte.
    int n = samples.length() / 4;
    if (n == 0) return str();
    str out(nullptr, n);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.writable_data());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(samples.data());
    for (int i = 0; i < n; i++) {
        // The encoder carries state from sample to sample, so the earlier sample must be coded
        // first; the separate statements fix that order.
        int lo = st.g726_encoder.encode(sample_at(in, 2 * i));
        int hi = st.g726_encoder.encode(sample_at(in, 2 * i + 1));
        o[i] = uint8_t((lo & 0x0F) | (hi & 0x0F) << 4);
    }
    return out;
}

str decode_g726(codec_state& st, const str& payload) {
    int n = payload.length();
    if (n == 0) return str();
    str out(nullptr, 4 * n);
    char* o = out.writable_data();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(payload.data());
    for (int i = 0; i < n; i++) {
        // Braced initializers are evaluated from left to right, so the low nibble, the earlier
        // sample, reaches the stateful decoder first. Function arguments would not promise that
        // order.
        int16_t pair[2] = {st.g726_decoder.decode(in[i] & 0x0F), st.g726_decoder.decode(in[i] >> 4)};
        std::memcpy(o + 4 * i, pair, 4);
    }
    return out;
}

// G.722 at 8 kHz: one octet a sample both ways, in blocks on the stack.
str encode_g722(codec_state& st, const str& samples) {
    int n = samples.length() / 2;
    if (n == 0) return str();
    str out(nullptr, n);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.writable_data());
    const char* in = samples.data();
    // Copying through this array gives the codec properly aligned samples. 200 samples go through
    // as blocks of 160 and 40, with the state in st.g722 carried from one to the next.
    int16_t block[160];
    for (int done = 0; done < n;) {
        int k = n - done < 160 ? n - done : 160;
        std::memcpy(block, in + 2 * done, size_t(k) * 2);
        st.g722.encode(k, block, o + done);
        done += k;
    }
    return out;
}

str decode_g722(codec_state& st, const str& payload) {
    int n = payload.length();
    if (n == 0) return str();
    str out(nullptr, 2 * n);
    char* o = out.writable_data();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(payload.data());
    int16_t block[160];
    for (int done = 0; done < n;) {
        int k = n - done < 160 ? n - done : 160;
        st.g722.decode(k, in + done, block);
        std::memcpy(o + 2 * done, block, size_t(k) * 2);
        done += k;
    }
    return out;
}

str encode_per_sample(const str& samples, bool alaw) {
    int n = samples.length() / 2;
    if (n == 0) return str();
    str out(nullptr, n);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.writable_data());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(samples.data());
    if (alaw)
        for (int i = 0; i < n; i++) o[i] = alaw_encode(sample_at(in, i));
    else
        for (int i = 0; i < n; i++) o[i] = ulaw_encode(sample_at(in, i));
    return out;
}

str decode_per_octet(const str& payload, bool alaw) {
    int n = payload.length();
    if (n == 0) return str();
    str out(nullptr, 2 * n);
    char* o = out.writable_data();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(payload.data());
    for (int i = 0; i < n; i++) {
        int16_t v = alaw ? alaw_decode(in[i]) : ulaw_decode(in[i]);
        std::memcpy(o + 2 * i, &v, 2);
    }
    return out;
}

}  // namespace

// The order of the tests matters: GSM and G.722 return before encode_buffer is emptied, and the
// rest come after it, so a later return to GSM does not begin with samples from before the change.
str codec_encode(codec_state& st, int codec, const str& samples) {
    // With codec -1 the comparisons are skipped, since unregistered ids have that value too; the
    // samples then end up as mu-law.
    if (codec != -1) {
        if (codec == codec_gsm) return encode_gsm(st, samples);
        // G.722 leaves the GSM buffer alone.
        if (codec == codec_g722) return encode_g722(st, samples);
    }
    // Every other codec drops what GSM left over.
    st.encode_buffer = str();
    if (codec != -1) {
        if (codec == codec_linear) return samples;
        if (codec == codec_g729) return encode_g729(st, samples);
        if (codec == codec_alaw) return encode_per_sample(samples, true);
        if (codec == codec_g726) return encode_g726(st, samples);
        // Comfort noise has no encoder here, so the audio yields an empty payload.
        if (codec == codec_cn) return str();
    }
    return encode_per_sample(samples, false);
}

// Only GSM can return a different amount of audio than the payload holds, because only decode_gsm
// buffers its output.
str codec_decode(codec_state& st, int codec, const str& payload, bool flush) {
    if (codec != -1) {
        if (codec == codec_linear) return payload;
        if (codec == codec_gsm) return decode_gsm(st, payload, flush);
        if (codec == codec_g729) return decode_g729(st, payload);
        if (codec == codec_alaw) return decode_per_octet(payload, true);
        if (codec == codec_g726) return decode_g726(st, payload);
        if (codec == codec_g722) return decode_g722(st, payload);
        if (codec == codec_cn) return str();
    }
    // codec_ulaw has no test of its own and arrives here together with -1 and unknown ids.
    return decode_per_octet(payload, false);
}
