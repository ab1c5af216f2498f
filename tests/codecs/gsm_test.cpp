// GSM 06.10 in a codec_state (33-byte frames, 65-byte WAV49 pairs, 10 ms
// hand-out) and the gsm_coder beneath it, checked byte for byte against
// ffmpeg's libgsm encoders, whose frames come from the same library.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "codecs/gsm_coder.h"
#include "peer_tools.h"

using namespace codec_test;

namespace {

class gsm_test : public ::testing::Test {
protected:
    void SetUp() override { register_codecs(); }
    codec_state st;
};

TEST_F(gsm_test, encoding_keeps_partial_frames) {
    std::vector<int16_t> v = speech_like(200);
    str first(v.data(), 200), second(v.data() + 100, 200);
    EXPECT_EQ(codec_encode(st, codec_gsm, first).length(), 0);
    EXPECT_EQ(st.encode_buffer.length(), 200);
    str frame = codec_encode(st, codec_gsm, second);
    ASSERT_EQ(frame.length(), 33);
    EXPECT_EQ(frame.at(0) >> 4, 0xDu);   // GSM signature nibble
    EXPECT_EQ(st.encode_buffer.length(), 80);
    // Another codec on the same state drops what GSM kept.
    EXPECT_EQ(codec_encode(st, codec_ulaw, pcm({1, 2})).length(), 2);
    EXPECT_EQ(st.encode_buffer.length(), 0);
    codec_encode(st, codec_gsm, str(v.data(), 100));
    codec_encode(st, codec_linear, pcm({1}));
    EXPECT_EQ(st.encode_buffer.length(), 0);
    // An odd byte is half a sample and is not kept: the frames stay aligned.
    codec_state odd, even;
    std::vector<int16_t> u = speech_like(320, 4);
    str with_stray = str(u.data(), 201);
    EXPECT_EQ(codec_encode(odd, codec_gsm, with_stray).length(), 0);
    EXPECT_EQ(odd.encode_buffer.length(), 200);
    codec_encode(even, codec_gsm, str(u.data(), 200));
    EXPECT_EQ(codec_encode(odd, codec_gsm, pcm(u).substr(200)), codec_encode(even, codec_gsm, pcm(u).substr(200)));
    // Several frames in one call, the rest kept.
    std::vector<int16_t> w = speech_like(500);
    EXPECT_EQ(codec_encode(st, codec_gsm, pcm(w)).length(), 3 * 33);
    EXPECT_EQ(st.encode_buffer.length(), 40);
}

TEST_F(gsm_test, decoding_hands_out_10_ms) {
    codec_state enc;
    str frames = codec_encode(enc, codec_gsm, pcm(speech_like(320)));
    ASSERT_EQ(frames.length(), 66);
    str one = frames.left(33);

    str a = codec_decode(st, codec_gsm, one, false);
    EXPECT_EQ(a.length(), 160);
    EXPECT_EQ(st.decode_buffer.length(), 160);
    str b = codec_decode(st, codec_gsm, str(), false);
    EXPECT_EQ(b.length(), 160);
    EXPECT_EQ(codec_decode(st, codec_gsm, str(), false).length(), 0);

    // The same frame decoded whole by a fresh state gives the same samples.
    codec_state other;
    EXPECT_EQ(codec_decode(other, codec_gsm, one, true), a + b);

    // 66 bytes are two standard frames: 320 samples with the flush flag.
    codec_state two;
    str all = codec_decode(two, codec_gsm, frames, true);
    EXPECT_EQ(all.length(), 640);
    codec_state split;
    str first = codec_decode(split, codec_gsm, frames.left(33), true);
    EXPECT_EQ(all, first + codec_decode(split, codec_gsm, frames.substr(33), true));
}

TEST_F(gsm_test, wav49_pairs_and_odd_lengths) {
    gsm_coder enc;
    std::vector<int16_t> v = speech_like(640);
    uint8_t pair[2][65];
    enc.encode_pair(v.data(), pair[0]);
    enc.encode_pair(v.data() + 320, pair[1]);

    str payload(pair, 65);
    str out = codec_decode(st, codec_gsm, payload, true);
    ASSERT_EQ(out.length(), 640);
    gsm_coder dec;
    int16_t direct[320];
    dec.decode_pair(pair[0], direct);
    EXPECT_EQ(out, str(direct, 640));
    // Decoded pairs sound like their input.
    EXPECT_GT(snr_db(std::vector<int16_t>(v.begin(), v.begin() + 320), samples_of(out), 160), 3.0);

    // Bytes after the last whole pair are ignored; 65 + 10 bytes is not a
    // multiple of 33, so it is one pair.
    codec_state st2;
    str longer = payload + str("0123456789", 10);
    EXPECT_EQ(codec_decode(st2, codec_gsm, longer, true).length(), 640);
    // Fewer than 65 bytes and not 33: nothing.
    EXPECT_EQ(codec_decode(st2, codec_gsm, payload.left(40), true).length(), 0);
    EXPECT_EQ(codec_decode(st2, codec_gsm, payload.left(1), true).length(), 0);
    // Two pairs in one payload.
    codec_state st3;
    EXPECT_EQ(codec_decode(st3, codec_gsm, str(pair, 130), true).length(), 1280);
}

// Packets of many frames read 10 ms at a time: what waits is capped at two
// seconds, the newest kept.
TEST_F(gsm_test, decoded_samples_waiting_are_capped) {
    codec_state enc;
    str frames = codec_encode(enc, codec_gsm, pcm(speech_like(1600)));
    ASSERT_EQ(frames.length(), 330);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(codec_decode(st, codec_gsm, frames, false).length(), 160);
        ASSERT_LE(st.decode_buffer.length(), codec_state::decode_buffer_cap);
    }
    EXPECT_EQ(st.decode_buffer.length(), codec_state::decode_buffer_cap - 160);
    // The last packet's samples are the newest ones kept.
    codec_state fresh;
    str last = codec_decode(fresh, codec_gsm, frames, true);
    codec_state again;
    for (int i = 0; i < 99; i++) codec_decode(again, codec_gsm, frames, true);
    str tail = codec_decode(again, codec_gsm, frames, true);
    EXPECT_EQ(st.decode_buffer.right(3200), tail);
    EXPECT_EQ(codec_decode(st, codec_gsm, str(), true).length(), codec_state::decode_buffer_cap - 160);
    EXPECT_EQ(st.decode_buffer.length(), 0);
    EXPECT_EQ(last.length(), 3200);
}

TEST_F(gsm_test, rejected_frame_gives_silence) {
    std::vector<uint8_t> bad(33, 0x00);   // signature nibble 0, not 0xD
    str out = codec_decode(st, codec_gsm, str(bad.data(), 33), true);
    ASSERT_EQ(out.length(), 320);
    for (int16_t s : samples_of(out)) EXPECT_EQ(s, 0);
    // A good frame after it still decodes.
    codec_state enc;
    str good = codec_encode(enc, codec_gsm, pcm(speech_like(160)));
    str pcm_out = codec_decode(st, codec_gsm, good, true);
    EXPECT_EQ(pcm_out.length(), 320);
}

TEST_F(gsm_test, reset_restarts_both_directions_and_copies_start_fresh) {
    std::vector<int16_t> v = speech_like(480);
    codec_state a;
    str first = codec_encode(a, codec_gsm, pcm(v));
    a.reset();
    codec_encode(a, codec_gsm, str());   // the buffer is kept by reset
    codec_state b;
    // After reset the encoder starts from scratch: the same input gives the
    // same frames as a fresh state.
    a.encode_buffer = str();
    EXPECT_EQ(codec_encode(a, codec_gsm, pcm(v)), codec_encode(b, codec_gsm, pcm(v)));
    // reset_codec restarts the encoder only.
    codec_state c, d;
    codec_encode(c, codec_gsm, pcm(v));
    c.reset_codec(codec_gsm);
    EXPECT_EQ(codec_encode(c, codec_gsm, pcm(v)), first);
    // A copy of a state with buffered samples starts empty, with handles of
    // its own (both are destroyed at the end of the test).
    codec_state e;
    codec_encode(e, codec_gsm, str(v.data(), 100));
    codec_decode(e, codec_gsm, first.left(33), false);
    codec_state copy(e);
    EXPECT_EQ(copy.encode_buffer.length(), 0);
    EXPECT_EQ(copy.decode_buffer.length(), 0);
    EXPECT_EQ(codec_encode(copy, codec_gsm, pcm(v)), first);
    codec_state assigned;
    assigned = e;
    EXPECT_EQ(assigned.encode_buffer.length(), 0);
    EXPECT_EQ(codec_encode(assigned, codec_gsm, pcm(v)), first);
    std::vector<codec_state> many(3);
    many.push_back(e);
    many.resize(10);
    EXPECT_EQ(codec_encode(many[9], codec_gsm, pcm(v)), first);
}

// Our 33-byte frames and 65-byte pairs equal those of ffmpeg's libgsm and
// libgsm_ms encoders for the same input, and ffmpeg's own GSM decoders hear
// what we decode.
TEST_F(gsm_test, frames_match_ffmpeg) {
    test_support::scratch_dir dir;
    ASSERT_TRUE(have_tool("ffmpeg"));
    std::vector<int16_t> v = speech_like(8000);
    ASSERT_TRUE(write_file("in.raw", v.data(), v.size() * 2));

    str ours = codec_encode(st, codec_gsm, pcm(v));
    ASSERT_EQ(ours.length(), 50 * 33);
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f s16le -ar 8000 -ac 1 -i in.raw -c:a libgsm -f gsm ff.gsm"));
    std::vector<uint8_t> ff = read_file("ff.gsm");
    EXPECT_EQ(ff, bytes_of(ours));

    gsm_coder pairs;
    std::vector<uint8_t> ours49(25 * 65);
    for (int i = 0; i < 25; i++) pairs.encode_pair(v.data() + 320 * i, ours49.data() + 65 * i);
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f s16le -ar 8000 -ac 1 -i in.raw -c:a libgsm_ms ff49.wav"));
    EXPECT_EQ(wav_data(read_file("ff49.wav")), ours49);

    // ffmpeg's own decoders (not libgsm) against ours.
    std::vector<int16_t> dec = samples_of(codec_decode(st, codec_gsm, ours, true));
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -c:a gsm -f gsm -i ff.gsm -f s16le out.raw"));
    EXPECT_GT(snr_db(read_samples("out.raw"), dec), 30.0);
    codec_state st49;
    std::vector<int16_t> dec49 = samples_of(codec_decode(st49, codec_gsm, str(ours49.data(), int(ours49.size())), true));
    ASSERT_EQ(dec49.size(), 8000u);
    ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -c:a gsm_ms -i ff49.wav -f s16le out49.raw"));
    EXPECT_GT(snr_db(read_samples("out49.raw"), dec49), 30.0);
    // And the codec carries the signal.
    EXPECT_GT(snr_db(v, dec, 160), 3.0);
}

}  // namespace
