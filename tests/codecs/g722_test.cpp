// G.722 at 8 kHz: one octet a sample, blocks that continue across calls,
// and interoperation with ffmpeg's G.722 (16 kHz) judged by SNR.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "codecs/g722_codec.h"
#include "peer_tools.h"

using namespace codec_test;

namespace {

// What an ideal coder would give back for v at 8 kHz: the encoder sends
// the mean of neighbours and the sample as two 16 kHz samples, the QMF pair
// delays them by 22 samples at 16 kHz, and the decoder takes the mean of
// each decoded pair: 0.25 v[k-12] + 0.75 v[k-11].
std::vector<int16_t> expected_8k(const std::vector<int16_t>& v) {
    std::vector<int16_t> r(v.size(), 0);
    for (size_t k = 12; k < v.size(); k++) r[k] = int16_t(std::lround(0.25 * v[k - 12] + 0.75 * v[k - 11]));
    return r;
}

// The 16 kHz signal the encoder makes of v (16-bit scale).
std::vector<int16_t> upsampled(const std::vector<int16_t>& v) {
    std::vector<int16_t> u;
    int prev = 0;
    for (int16_t s : v) {
        u.push_back(int16_t((prev + s) / 2));
        u.push_back(s);
        prev = s;
    }
    return u;
}

// SNR of b against a after scaling b by its best gain (ffmpeg's coder
// works at another level), over samples from `skip` on.
double snr_gain_db(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t skip, double* gain) {
    double ab = 0, bb = 0, aa = 0;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = skip; i < n; i++) {
        ab += double(a[i]) * b[i];
        bb += double(b[i]) * b[i];
        aa += double(a[i]) * a[i];
    }
    double g = bb > 0 ? ab / bb : 0;
    if (gain) *gain = g;
    double e = 0;
    for (size_t i = skip; i < n; i++) e += (a[i] - g * b[i]) * (a[i] - g * b[i]);
    return e == 0 ? 200 : 10 * std::log10(aa / e);
}

TEST(g722_test, one_octet_a_sample_and_blocks_continue) {
    register_codecs();
    std::vector<int16_t> v = speech_like(800);
    codec_state a, b;
    str whole = codec_encode(a, codec_g722, pcm(v));
    ASSERT_EQ(whole.length(), 800);
    str first = codec_encode(b, codec_g722, pcm(v).left(2 * 333));
    str second = codec_encode(b, codec_g722, pcm(v).substr(2 * 333));
    EXPECT_EQ(whole, first + second);
    std::vector<int16_t> d1 = samples_of(codec_decode(a, codec_g722, whole, false));
    ASSERT_EQ(d1.size(), 800u);
    std::vector<int16_t> d2 = samples_of(codec_decode(b, codec_g722, first, false));
    std::vector<int16_t> d3 = samples_of(codec_decode(b, codec_g722, second, true));
    d2.insert(d2.end(), d3.begin(), d3.end());
    EXPECT_EQ(d1, d2);
    // An odd byte is half a sample: not coded. G.722 keeps the GSM buffer.
    codec_encode(a, codec_gsm, pcm(v).left(100));
    EXPECT_EQ(codec_encode(a, codec_g722, str("\x01\x02\x03", 3)).length(), 1);
    EXPECT_EQ(a.encode_buffer.length(), 100);
    EXPECT_EQ(codec_decode(a, codec_g722, str(), false).length(), 0);
}

TEST(g722_test, first_sample_is_interpolated_with_zero) {
    g722::codec c;
    int16_t in[2] = {4000, -2000};
    uint8_t out[2];
    c.encode(2, in, out);
    g722::encoder e;
    EXPECT_EQ(out[0], e.encode_pair(500, 1000));    // mean of 0 and 4000/4, then 4000/4
    EXPECT_EQ(out[1], e.encode_pair(250, -500));    // mean of 1000 and -500
    // Division toward zero: -3 / 4 is 0, (0 + -1) / 2 is 0.
    g722::codec c2;
    g722::encoder e2;
    int16_t small[2] = {-3, -7};
    c2.encode(2, small, out);
    EXPECT_EQ(out[0], e2.encode_pair(0, 0));
    EXPECT_EQ(out[1], e2.encode_pair(0, -1));
}

TEST(g722_test, high_band_code_in_the_top_bits) {
    // Octets that differ only in the high-band bits decode the low band
    // alike: with the high band at its smallest steps, the two outputs
    // stay close, while changing the low-band code moves the output far.
    g722::decoder a, b, c;
    int ya0, ya1, yb0, yb1, yc0, yc1;
    for (int i = 0; i < 40; i++) {
        a.decode_octet(0x3F, ya0, ya1);   // low code 63, high code 0
        b.decode_octet(0x3F | 0x40, yb0, yb1);
        c.decode_octet(0x20, yc0, yc1);
    }
    EXPECT_EQ(a.low.det, b.low.det);
    EXPECT_EQ(a.low.s, b.low.s);
    EXPECT_NE(a.high.det, b.high.det);
    EXPECT_NE(a.low.det, c.low.det);
}

TEST(g722_test, extreme_inputs_stay_in_range) {
    register_codecs();
    codec_state st;
    std::vector<int16_t> square;
    for (int i = 0; i < 4000; i++) square.push_back((i / 8) % 2 ? 32767 : -32768);
    std::vector<int16_t> out = samples_of(codec_decode(st, codec_g722, codec_encode(st, codec_g722, pcm(square)), false));
    ASSERT_EQ(out.size(), square.size());
    // Every octet pattern decodes without leaving the range.
    std::vector<uint8_t> all(256 * 8);
    for (size_t i = 0; i < all.size(); i++) all[i] = uint8_t(i * 37 + i / 256);
    std::vector<int16_t> noise = samples_of(codec_decode(st, codec_g722, str(all.data(), int(all.size())), false));
    EXPECT_EQ(noise.size(), all.size());
    // Silence decodes to silence after the start.
    codec_state quiet;
    std::vector<int16_t> zero = samples_of(
        codec_decode(quiet, codec_g722, codec_encode(quiet, codec_g722, pcm(std::vector<int16_t>(800, 0))), false));
    for (size_t i = 0; i < zero.size(); i++) EXPECT_LE(std::abs(zero[i]), 32) << i;
}

TEST(g722_test, agrees_with_ffmpeg) {
    register_codecs();
    test_support::scratch_dir dir;
    ASSERT_TRUE(have_tool("ffmpeg"));
    std::vector<int16_t> v = speech_like(16000, 5);
    std::vector<int16_t> want = expected_8k(v);

    codec_state st;
    str ours = codec_encode(st, codec_g722, pcm(v));
    std::vector<int16_t> own = samples_of(codec_decode(st, codec_g722, ours, false));
    double own_snr = snr_db(want, own, 400);
    EXPECT_GT(own_snr, 20.0);

    // ffmpeg decodes our octets (at 16 kHz); the mean of each pair is what
    // our decoder gives.
    std::vector<uint8_t> octets = bytes_of(ours);
    ASSERT_TRUE(write_file("ours.g722", octets.data(), octets.size()));
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f g722 -i ours.g722 -f s16le -ar 16000 ff16.raw"));
    std::vector<int16_t> ff16 = read_samples("ff16.raw");
    ASSERT_EQ(ff16.size(), 2 * v.size());
    std::vector<int16_t> ff8;
    for (size_t k = 0; k < v.size(); k++) ff8.push_back(int16_t((ff16[2 * k] + ff16[2 * k + 1]) / 2));
    double g1 = 0;
    double ff_of_ours = snr_gain_db(own, ff8, 400, &g1);
    EXPECT_GT(ff_of_ours, 20.0);
    EXPECT_GT(snr_gain_db(want, ff8, 400, nullptr), 20.0);

    // Our decoder hears ffmpeg's encoding of the same 16 kHz signal.
    std::vector<int16_t> u = upsampled(v);
    ASSERT_TRUE(write_file("in16.raw", u.data(), u.size() * 2));
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f s16le -ar 16000 -ac 1 -i in16.raw -c:a g722 -f g722 ff.g722"));
    std::vector<uint8_t> ffenc = read_file("ff.g722");
    ASSERT_EQ(ffenc.size(), v.size());
    codec_state dec;
    std::vector<int16_t> from_ff =
        samples_of(codec_decode(dec, codec_g722, str(ffenc.data(), int(ffenc.size())), false));
    double g2 = 0;
    double ours_of_ff = snr_gain_db(want, from_ff, 400, &g2);
    EXPECT_GT(ours_of_ff, 20.0);
    // The coder works at the 14-bit scale of the Recommendation's QMF text;
    // ffmpeg (like most 16-bit G.722 coders) codes a 16-bit sample at twice
    // that level: the same octets play 6 dB louder here, and our octets
    // play 6 dB softer there.
    EXPECT_NEAR(g1, 2.0, 0.05);
    EXPECT_NEAR(g2, 0.5, 0.02);
    printf("G.722: own SNR %.1f dB; ffmpeg decoding ours %.1f dB (gain %.2f); ours decoding ffmpeg's %.1f dB "
           "(gain %.2f)\n",
           own_snr, ff_of_ours, g1, ours_of_ff, g2);
}

}  // namespace
