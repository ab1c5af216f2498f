// G.726 at every rate against ffmpeg's g726le coder (same block structure,
// codes packed from the low bits up), and at 32 kbit/s through codec_state.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "codecs/g726_coder.h"
#include "peer_tools.h"

using namespace codec_test;

namespace {

// Codes of `bits` bits packed from the least significant bit of byte 0 up.
std::vector<int> unpack_codes(const std::vector<uint8_t>& b, int bits) {
    std::vector<int> out;
    uint32_t acc = 0;
    int have = 0;
    for (uint8_t byte : b) {
        acc |= uint32_t(byte) << have;
        have += 8;
        while (have >= bits) {
            out.push_back(int(acc & ((1u << bits) - 1)));
            acc >>= bits;
            have -= bits;
        }
    }
    return out;
}

std::vector<uint8_t> pack_codes(const std::vector<int>& codes, int bits) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int have = 0;
    for (int c : codes) {
        acc |= uint32_t(c) << have;
        have += bits;
        while (have >= 8) {
            out.push_back(uint8_t(acc & 0xFF));
            acc >>= 8;
            have -= 8;
        }
    }
    if (have) out.push_back(uint8_t(acc));
    return out;
}

TEST(g726_test, zero_samples_from_reset) {
    register_codecs();
    codec_state st;
    str out = codec_encode(st, codec_g726, pcm(std::vector<int16_t>(160, 0)));
    ASSERT_EQ(out.length(), 80);
    for (int i = 0; i < 80; i++) EXPECT_EQ(out.at(i), 0xFFu) << i;
    str back = codec_decode(st, codec_g726, out, false);
    ASSERT_EQ(back.length(), 320);
    for (int16_t s : samples_of(back)) EXPECT_EQ(s, 0);
}

TEST(g726_test, coder_edges) {
    for (int bits = 2; bits <= 5; bits++) {
        g726_coder a, b;
        a.set_bits(bits);
        b.set_bits(bits);
        // Bits above the code length are ignored.
        for (int code = 0; code < (1 << bits); code++) {
            int16_t plain = a.decode(code);
            int16_t high = b.decode(code | (0x5A << bits));
            EXPECT_EQ(plain, high) << bits << " " << code;
        }
        // Extreme inputs never leave the output range or break the coder.
        g726_coder enc, dec;
        enc.set_bits(bits);
        dec.set_bits(bits);
        for (int i = 0; i < 2000; i++) {
            int16_t s = (i / 10) % 2 ? 32767 : -32768;
            int code = enc.encode(s);
            EXPECT_GE(code, 0);
            EXPECT_LT(code, 1 << bits);
            int16_t out = dec.decode(code);
            EXPECT_LE(out, 32764);
            EXPECT_GE(out, -32768);
        }
    }
    g726_coder c;
    c.set_bits(7);   // out of range: ignored
    EXPECT_EQ(c.get_bits(), 4);
    c.set_bits(1);
    EXPECT_EQ(c.get_bits(), 4);
    // At 2 bits, zero input from reset takes the inner positive code.
    g726_coder two;
    two.set_bits(2);
    EXPECT_EQ(two.encode(0), 0);
    // From reset (scale 544, so 136 in the log domain) a 14-bit difference
    // of 9 has the normalised log 400 - 136 = 264 >= 261: the outer code;
    // 8 gives 384 - 136 = 248: the inner code.
    struct {
        int16_t sample;
        int code;
    } two_bit[] = {{36, 1}, {32, 0}, {-36, 2}, {-32, 3}, {32767, 1}, {-32768, 2}};
    for (const auto& t : two_bit) {
        g726_coder fresh;
        fresh.set_bits(2);
        EXPECT_EQ(fresh.encode(t.sample), t.code) << t.sample;
    }
    g726_coder four;
    EXPECT_EQ(four.encode(0), 15);
    EXPECT_EQ(four.encode(-1), 15);   // -1 >> 2 is -1: below the lowest level
}

// ffmpeg's G.726 is not bit-exact with the Recommendation: its scale
// factor mix keeps the fraction of the slow scale factor that MIX drops, it
// divides its input by 4 toward zero, and at 40 kbit/s it leaks the zero
// predictor by 2^-8 instead of 2^-9. So codes and samples differ in their
// last bits, and at 40 kbit/s the two drift apart. Checked: ffmpeg decodes
// our codes to what our decoder gives (16 to 32 kbit/s), our decoder turns
// ffmpeg's codes back into the input, and our own SNR at every rate, on the
// speech before and after a full-scale square burst and a pause.
TEST(g726_test, all_rates_agree_with_ffmpeg) {
    test_support::scratch_dir dir;
    ASSERT_TRUE(have_tool("ffmpeg"));
    std::vector<int16_t> v = speech_like(8000, 3);
    for (int i = 4000; i < 4800; i++) v[size_t(i)] = (i / 16) % 2 ? 32767 : -32768;
    for (int i = 4800; i < 5600; i++) v[size_t(i)] = 0;
    ASSERT_TRUE(write_file("in.raw", v.data(), v.size() * 2));
    const double floor_db[4] = {12.0, 18.0, 22.0, 24.0};
    for (int bits = 2; bits <= 5; bits++) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        g726_coder enc, dec;
        enc.set_bits(bits);
        dec.set_bits(bits);
        std::vector<int> codes;
        std::vector<int16_t> decoded;
        for (int16_t s : v) codes.push_back(enc.encode(s));
        for (int c : codes) decoded.push_back(dec.decode(c));
        double own = snr_range_db(v, decoded, 0, 4000);
        EXPECT_GT(own, floor_db[bits - 2]);
        EXPECT_GT(snr_range_db(v, decoded, 5600, 8000), floor_db[bits - 2]);
        for (size_t i = 4800 + 200; i < 5600; i++) EXPECT_LE(std::abs(decoded[i]), 64) << i;

        std::vector<uint8_t> packed = pack_codes(codes, bits);
        ASSERT_TRUE(write_file("ours.g726", packed.data(), packed.size()));
        ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f g726le -code_size " + std::to_string(bits) +
                        " -sample_rate 8000 -i ours.g726 -f s16le out.raw"));
        std::vector<int16_t> ffdec = read_samples("out.raw");
        ASSERT_GE(ffdec.size(), decoded.size());
        double between = snr_range_db(decoded, ffdec, 0, 4000);

        std::string rate = std::to_string(bits * 8) + "k";
        ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f s16le -ar 8000 -ac 1 -i in.raw -c:a g726le -b:a " +
                        rate + " -f g726le ff.g726"));
        std::vector<int> ff = unpack_codes(read_file("ff.g726"), bits);
        ASSERT_GE(ff.size(), codes.size());
        g726_coder dec2;
        dec2.set_bits(bits);
        std::vector<int16_t> from_ff;
        for (size_t i = 0; i < codes.size(); i++) from_ff.push_back(dec2.decode(ff[i]));
        double theirs = snr_range_db(v, from_ff, 0, 4000);
        if (bits < 5) {
            EXPECT_GT(between, 25.0) << "ffmpeg decodes our codes differently";
            EXPECT_GT(snr_range_db(decoded, ffdec, 5600, 8000), 25.0);
            EXPECT_GT(theirs, own - 4.0);
        }
        size_t same = 0;
        for (size_t i = 0; i < 4000; i++) same += codes[i] == ff[i];
        printf("G.726 %d bits, speech: SNR %.1f dB; ffmpeg's decoder vs ours %.1f dB; ffmpeg's codes through our "
               "decoder %.1f dB; %zu of 4000 codes equal\n",
               bits, own, between, theirs, same);
    }
}

// The RTP packing of G.726-32: the first sample in the low nibble, and the
// stream through codec_state equals the plain coder's.
TEST(g726_test, codec_state_packs_low_nibble_first) {
    register_codecs();
    std::vector<int16_t> v = speech_like(321);
    codec_state st;
    str out = codec_encode(st, codec_g726, pcm(v));
    ASSERT_EQ(out.length(), 160);   // the odd last sample is not coded
    g726_coder enc;
    for (int i = 0; i < 160; i++) {
        int lo = enc.encode(v[size_t(2 * i)]), hi = enc.encode(v[size_t(2 * i + 1)]);
        ASSERT_EQ(out.at(i), unsigned(lo | hi << 4)) << i;
    }
    g726_coder dec;
    std::vector<int16_t> back = samples_of(codec_decode(st, codec_g726, out, false));
    ASSERT_EQ(back.size(), 320u);
    for (int i = 0; i < 160; i++) {
        EXPECT_EQ(back[size_t(2 * i)], dec.decode(out.at(i) & 0x0F));
        EXPECT_EQ(back[size_t(2 * i + 1)], dec.decode(out.at(i) >> 4));
    }
    // Odd byte counts and tiny inputs.
    EXPECT_EQ(codec_encode(st, codec_g726, str("\x01\x02\x03", 3)).length(), 0);
    EXPECT_EQ(codec_decode(st, codec_g726, str("\x12", 1), false).length(), 4);
    // The coders keep adapting across calls: two halves give the whole.
    codec_state a, b;
    str whole = codec_encode(a, codec_g726, pcm(v).left(640));
    str half = codec_encode(b, codec_g726, pcm(v).left(320));
    EXPECT_EQ(whole, half + codec_encode(b, codec_g726, pcm(v).substr(320, 320)));
}

}  // namespace
