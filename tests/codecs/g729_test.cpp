// G.729 Annex A through libbcg729 in a codec_state: frame counts, partial
// and short frames, the parity rewrite, resets per direction, copies, and
// our frames in ffmpeg's G.729 decoder.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "codecs/g729_coder.h"
#include "peer_tools.h"

using namespace codec_test;

namespace {

class g729_test : public ::testing::Test {
protected:
    void SetUp() override { register_codecs(); }
};

TEST_F(g729_test, frame_counts) {
    std::vector<int16_t> v = speech_like(400);
    struct {
        int samples;
        int bytes;
    } encode_cases[] = {{80, 10}, {79, 0}, {159, 10}, {160, 20}, {400, 50}, {0, 0}};
    for (const auto& c : encode_cases) {
        codec_state st;
        EXPECT_EQ(codec_encode(st, codec_g729, str(v.data(), 2 * c.samples)).length(), c.bytes) << c.samples;
    }
    codec_state st;
    str frames = codec_encode(st, codec_g729, pcm(v));
    struct {
        int bytes;
        int samples;
    } decode_cases[] = {{20, 160}, {25, 160}, {2, 0}, {9, 0}, {10, 80}, {0, 0}, {50, 400}};
    for (const auto& c : decode_cases) {
        codec_state d;
        EXPECT_EQ(codec_decode(d, codec_g729, frames.left(c.bytes), false).length(), 2 * c.samples) << c.bytes;
    }
    // Samples past the last whole frame are dropped, not kept: encoding
    // leaves the GSM buffer empty.
    codec_state e;
    codec_encode(e, codec_gsm, str(v.data(), 100));
    codec_encode(e, codec_g729, str(v.data(), 2 * 90));
    EXPECT_EQ(e.encode_buffer.length(), 0);
}

// A 2-byte comfort-noise frame between speech frames decodes to nothing
// and leaves the decoder as it was.
TEST_F(g729_test, short_frames_never_reach_the_decoder) {
    codec_state enc;
    str frames = codec_encode(enc, codec_g729, pcm(speech_like(800)));
    codec_state a, b;
    str plain = codec_decode(a, codec_g729, frames.left(40), false);
    EXPECT_EQ(codec_decode(a, codec_g729, str("\x12\x34", 2), false).length(), 0);
    plain += codec_decode(a, codec_g729, frames.substr(40), false);
    str direct = codec_decode(b, codec_g729, frames, false);
    EXPECT_EQ(plain, direct);
}

TEST_F(g729_test, parity_bit_is_never_checked) {
    codec_state enc;
    str frames = codec_encode(enc, codec_g729, pcm(speech_like(1600, 7)));
    ASSERT_EQ(frames.length(), 200);
    // Our encoder sets the parity the way the decoder recomputes it.
    for (int f = 0; f < 20; f++) {
        uint8_t frame[10];
        std::memcpy(frame, frames.data() + 10 * f, 10);
        uint8_t copy[10];
        std::memcpy(copy, frame, 10);
        g729_set_pitch_parity(copy);
        EXPECT_EQ(std::memcmp(copy, frame, 10), 0) << f;
    }
    // Flipping the parity bit (bit 26: byte 3, mask 0x20) changes nothing.
    str flipped = frames;
    for (int f = 0; f < 20; f++) flipped.set_at(10 * f + 3, byte(flipped.at(10 * f + 3) ^ 0x20));
    codec_state a, b;
    EXPECT_EQ(codec_decode(a, codec_g729, frames, false), codec_decode(b, codec_g729, flipped, false));
}

TEST_F(g729_test, resets_per_direction) {
    std::vector<int16_t> v = speech_like(1600, 9);
    codec_state ref;
    str frames = codec_encode(ref, codec_g729, pcm(v));
    str decoded = codec_decode(ref, codec_g729, frames, false);

    // reset_codec restarts the encoder only: decoding continues undisturbed.
    codec_state st;
    str first = codec_decode(st, codec_g729, frames.left(100), false);
    codec_encode(st, codec_g729, pcm(v).left(800));
    st.reset_codec(codec_g729);
    str second = codec_decode(st, codec_g729, frames.substr(100), false);
    EXPECT_EQ(first + second, decoded);
    EXPECT_EQ(codec_encode(st, codec_g729, pcm(v)), frames);
    st.reset_codec(codec_ulaw);   // no effect, no crash
    st.reset_codec(-1);

    // reset restarts both directions.
    codec_state r;
    codec_decode(r, codec_g729, frames.left(50), false);
    codec_encode(r, codec_g729, pcm(v).left(400));
    r.reset();
    EXPECT_EQ(codec_decode(r, codec_g729, frames, false), decoded);
    EXPECT_EQ(codec_encode(r, codec_g729, pcm(v)), frames);

    // A copy starts fresh with contexts of its own; both are destroyed at
    // the end (the sanitizer build checks that nothing is freed twice).
    codec_state used;
    codec_decode(used, codec_g729, frames.left(50), false);
    codec_state copy(used);
    EXPECT_EQ(codec_decode(copy, codec_g729, frames, false), decoded);
    codec_state assigned;
    assigned = used;
    EXPECT_EQ(codec_encode(assigned, codec_g729, pcm(v)), frames);
    codec_state& self = assigned;
    assigned = self;   // assignment to itself keeps the contexts it has
    EXPECT_EQ(codec_decode(used, codec_g729, frames.substr(50), false), decoded.substr(800));
}

TEST_F(g729_test, carries_speech_and_bad_frames_stay_bounded) {
    std::vector<int16_t> v = speech_like(8000, 11);
    codec_state st;
    std::vector<int16_t> out = samples_of(codec_decode(st, codec_g729, codec_encode(st, codec_g729, pcm(v)), false));
    ASSERT_EQ(out.size(), v.size());
    double snr = best_snr_db(v, out, 120, 800);
    EXPECT_GT(snr, 3.0);
    printf("G.729A round trip: waveform SNR %.1f dB\n", snr);
    // Arbitrary bytes are frames too: they decode to 80 samples each.
    std::vector<uint8_t> junk(1000);
    uint32_t r = 1;
    for (auto& b : junk) b = uint8_t((r = r * 1103515245u + 12345u) >> 24);
    codec_state d;
    EXPECT_EQ(codec_decode(d, codec_g729, str(junk.data(), 1000), false).length(), 100 * 160);
    std::vector<int16_t> square;
    for (int i = 0; i < 800; i++) square.push_back((i / 20) % 2 ? 32767 : -32768);
    EXPECT_EQ(codec_encode(d, codec_g729, pcm(square)).length(), 100);
}

// ffmpeg's own G.729 decoder reads our frames (bit order of RTP payload 18)
// and hears what our decoder hears.
TEST_F(g729_test, ffmpeg_decodes_our_frames) {
    test_support::scratch_dir dir;
    ASSERT_TRUE(have_tool("ffmpeg"));
    std::vector<int16_t> v = speech_like(8000, 13);
    codec_state st;
    str frames = codec_encode(st, codec_g729, pcm(v));
    std::vector<uint8_t> b = bytes_of(frames);
    ASSERT_TRUE(write_file("ours.g729", b.data(), b.size()));
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f g729 -i ours.g729 -f s16le -ar 8000 ff.raw"));
    std::vector<int16_t> ff = read_samples("ff.raw");
    ASSERT_GE(ff.size(), 7000u);
    std::vector<int16_t> ours = samples_of(codec_decode(st, codec_g729, frames, false));
    double between = best_snr_db(ours, ff, 80, 800);
    double to_input = best_snr_db(v, ff, 120, 800);
    EXPECT_GT(between, 15.0);
    EXPECT_GT(to_input, 3.0);
    printf("G.729A: ffmpeg's decoder vs ours %.1f dB, ffmpeg's decoding vs input %.1f dB\n", between, to_input);
}

}  // namespace
