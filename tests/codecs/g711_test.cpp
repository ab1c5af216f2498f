// G.711 through codec_encode/codec_decode: the exact values of the exchange
// (mu-law encoding divides by 4 toward zero, A-law goes through mu-law) and
// mu-law decoding against ffmpeg and sox over all 256 code words.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "peer_tools.h"

using namespace codec_test;

namespace {

class g711_test : public ::testing::Test {
protected:
    void SetUp() override { register_codecs(); }
    codec_state st;
};

TEST_F(g711_test, mulaw_values) {
    struct {
        int16_t sample;
        uint8_t octet;
    } encode_cases[] = {{0, 0xFF},      {-1, 0xFF},     {-2, 0xFF},     {-3, 0xFF},      {-4, 0x7E},
                        {3, 0xFF},      {32767, 0x80},  {-32768, 0x00}, {32764, 0x80},   {8159 * 4, 0x80},
                        {124, 0xEF},    {-124, 0x6F},   {132, 0xEF},
                        // The top of a segment stays in it.
                        {16000, 0x90},  {-16000, 0x10}, {8000, 0xA0}};
    for (const auto& c : encode_cases) {
        str out = codec_encode(st, codec_ulaw, pcm({c.sample}));
        ASSERT_EQ(out.length(), 1);
        EXPECT_EQ(out.at(0), c.octet) << "sample " << c.sample;
    }
    struct {
        uint8_t octet;
        int16_t sample;
    } decode_cases[] = {{0xFF, 0}, {0x80, 32124}, {0x00, -32124}, {0x7F, 0}, {0xFE, 8}, {0x7E, -8}};
    for (const auto& c : decode_cases) {
        str out = codec_decode(st, codec_ulaw, str(&c.octet, 1), false);
        ASSERT_EQ(out.length(), 2);
        EXPECT_EQ(samples_of(out)[0], c.sample) << "octet " << int(c.octet);
    }
}

// Every value decodes to one that encodes back to the same octet (the
// table is the exact inverse on its own output), except the negative zero.
TEST_F(g711_test, mulaw_decode_then_encode_gives_the_octet) {
    for (int c = 0; c < 256; c++) {
        if (c == 0x7F) continue;
        EXPECT_EQ(ulaw_encode(ulaw_decode(uint8_t(c))), c) << c;
    }
    EXPECT_EQ(ulaw_encode(ulaw_decode(0x7F)), 0xFF);
}

// Every 16-bit sample comes back within one step of its segment: a value
// near the top of a segment must not jump to the segment above.
TEST_F(g711_test, mulaw_round_trip_stays_within_a_step) {
    for (int s = -32768; s < 32768; s++) {
        int back = ulaw_decode(ulaw_encode(int16_t(s)));
        ASSERT_LE(std::abs(back - s), std::abs(s) / 16 + 16) << "sample " << s;
    }
}

TEST_F(g711_test, alaw_values) {
    EXPECT_EQ(codec_encode(st, codec_alaw, pcm({0})).at(0), 0xD5u);
    EXPECT_EQ(ulaw_to_alaw(0xFF), 0xD5);
    EXPECT_EQ(ulaw_to_alaw(0x80), 0xAA);   // largest positive
    EXPECT_EQ(ulaw_to_alaw(0x00), 0x2A);   // largest negative
    EXPECT_EQ(alaw_to_ulaw(0xD5), 0xFE);   // the smallest A-law level is 8, as mu-law 0xFE
    EXPECT_EQ(alaw_decode(0xD5), 8);
    EXPECT_EQ(alaw_to_ulaw(0xAA), 0x80);
    // A-law through mu-law: its largest value is the mu-law one, 32124.
    EXPECT_EQ(alaw_decode(0xAA), 32124);
    EXPECT_EQ(alaw_decode(0x2A), -32124);
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(alaw_decode(uint8_t(c)), ulaw_decode(alaw_to_ulaw(uint8_t(c)))) << c;
        // The sign survives both conversions.
        EXPECT_EQ(ulaw_to_alaw(uint8_t(c)) & 0x80, c & 0x80) << c;
        EXPECT_EQ(alaw_to_ulaw(uint8_t(c)) & 0x80, c & 0x80) << c;
    }
    // Encoding goes through mu-law for every 16-bit sample.
    for (int s = -32768; s < 32768; s += 7)
        ASSERT_EQ(alaw_encode(int16_t(s)), ulaw_to_alaw(ulaw_encode(int16_t(s)))) << s;
}

// The conversion tables are monotonic: a larger magnitude never converts to
// a smaller one.
TEST_F(g711_test, conversions_keep_the_order) {
    for (int m = 1; m < 128; m++) {
        // Magnitude order of mu-law codes: 0xFF (smallest) down to 0x80.
        int a_prev = ulaw_to_alaw(uint8_t(0xFF - (m - 1))) ^ 0xD5;
        int a_now = ulaw_to_alaw(uint8_t(0xFF - m)) ^ 0xD5;
        EXPECT_GE(a_now, a_prev) << m;
        int u_prev = alaw_to_ulaw(uint8_t((m - 1) ^ 0xD5)) ^ 0xFF;
        int u_now = alaw_to_ulaw(uint8_t(m ^ 0xD5)) ^ 0xFF;
        EXPECT_GE(u_now, u_prev) << m;
    }
    // There and back lands on the code itself or its neighbour.
    for (int c = 0; c < 256; c++) {
        int back = alaw_to_ulaw(ulaw_to_alaw(uint8_t(c)));
        EXPECT_LE(std::abs((back & 0x7F) - (c & 0x7F)), 1) << c;
        int back_a = ulaw_to_alaw(alaw_to_ulaw(uint8_t(c)));
        EXPECT_LE(std::abs(((back_a ^ 0x55) & 0x7F) - ((c ^ 0x55) & 0x7F)), 1) << c;
    }
}

TEST_F(g711_test, odd_and_empty_inputs) {
    EXPECT_EQ(codec_encode(st, codec_ulaw, str()).length(), 0);
    EXPECT_EQ(codec_encode(st, codec_ulaw, str("\x01", 1)).length(), 0);   // half a sample
    EXPECT_EQ(codec_encode(st, codec_alaw, str("\x01\x02\x03", 3)).length(), 1);
    EXPECT_EQ(codec_decode(st, codec_alaw, str(), false).length(), 0);
    // An unknown id codes mu-law both ways.
    str in = pcm({1000, -1000, 0});
    EXPECT_EQ(codec_encode(st, 9999, in), codec_encode(st, codec_ulaw, in));
    EXPECT_EQ(codec_encode(st, -1, in), codec_encode(st, codec_ulaw, in));
    str payload("\x12\x80\xff", 3);
    EXPECT_EQ(codec_decode(st, 4711, payload, false), codec_decode(st, codec_ulaw, payload, false));
    // Full-scale square wave.
    std::vector<int16_t> square;
    for (int i = 0; i < 160; i++) square.push_back((i / 20) % 2 ? 32767 : -32768);
    str u = codec_encode(st, codec_ulaw, pcm(square));
    ASSERT_EQ(u.length(), 160);
    for (int i = 0; i < 160; i++) EXPECT_EQ(u.at(i), (i / 20) % 2 ? 0x80u : 0x00u);
}

std::vector<uint8_t> all_code_words() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; i++) v[size_t(i)] = uint8_t(i);
    return v;
}

TEST_F(g711_test, mulaw_decoding_matches_ffmpeg_and_sox) {
    test_support::scratch_dir dir;
    std::vector<uint8_t> words = all_code_words();
    ASSERT_TRUE(write_file("all.ul", words.data(), words.size()));
    std::vector<int16_t> ours = samples_of(codec_decode(st, codec_ulaw, str(words.data(), 256), true));
    ASSERT_EQ(ours.size(), 256u);
    if (have_tool("ffmpeg") &&
        run("ffmpeg -y -hide_banner -loglevel error -f mulaw -ar 8000 -ac 1 -i all.ul -f s16le -c:a pcm_s16le ff.raw")) {
        std::vector<int16_t> ff = read_samples("ff.raw");
        ASSERT_EQ(ff.size(), 256u);
        for (int i = 0; i < 256; i++) EXPECT_EQ(ours[size_t(i)], ff[size_t(i)]) << "code word " << i;
    }
    if (have_tool("sox") && run("sox -t ul -r 8000 -c 1 all.ul -t raw -e signed -b 16 -L sox.raw")) {
        std::vector<int16_t> sx = read_samples("sox.raw");
        ASSERT_EQ(sx.size(), 256u);
        for (int i = 0; i < 256; i++) EXPECT_EQ(ours[size_t(i)], sx[size_t(i)]) << "code word " << i;
    }
}

// A-law decoding does not match a direct A-law decoder (it goes through
// mu-law), but stays within one A-law step of it and keeps every sign.
TEST_F(g711_test, alaw_decoding_stays_near_ffmpeg) {
    test_support::scratch_dir dir;
    std::vector<uint8_t> words = all_code_words();
    ASSERT_TRUE(write_file("all.al", words.data(), words.size()));
    ASSERT_TRUE(have_tool("ffmpeg"));
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f alaw -ar 8000 -ac 1 -i all.al -f s16le -c:a pcm_s16le ff.raw"));
    std::vector<int16_t> ff = read_samples("ff.raw");
    ASSERT_EQ(ff.size(), 256u);
    int exact = 0;
    for (int i = 0; i < 256; i++) {
        int ours = alaw_decode(uint8_t(i)), ref = ff[size_t(i)];
        EXPECT_TRUE((ours >= 0) == (ref >= 0) || ours == 0) << i;
        // A-law steps are 1/16 of the segment's top; the mu-law value in
        // between is at most one step away.
        int step = std::max(16, std::abs(ref) / 16);
        EXPECT_LE(std::abs(ours - ref), step + 8) << "code word " << i << ": " << ours << " vs " << ref;
        if (ours == ref) exact++;
    }
    EXPECT_LT(exact, 256);   // the largest values differ by design
}

}  // namespace
