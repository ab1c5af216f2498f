// The media path's plain pieces: mixing arithmetic with its clipping, the
// music-on-hold ramp, the frame table of relayed payloads, the header the
// legs send, the comfort-noise payload and the schedule of the shared send
// batch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/codec_table.h"
#include "media/pcm_mix.h"
#include "media/rtp_frames.h"

namespace {

str pcm_of(const std::vector<int>& samples) {
    str s;
    for (int v : samples) {
        int16_t x = (int16_t)v;
        s.append(&x, 2);
    }
    return s;
}

std::vector<int> samples_of(const str& s) {
    std::vector<int> out;
    const char* p = s.data();
    for (int i = 0; i + 1 < s.length(); i += 2) {
        int16_t x;
        std::memcpy(&x, p + i, 2);
        out.push_back(x);
    }
    return out;
}

}  // namespace

TEST(PcmMix, AddClipsToTheSymmetricRange) {
    str out = pcm_of({30000, -30000, 100, -32768, 5});
    pcm_add(out, pcm_of({30000, -30000, -50, 0}));
    // The shorter input decides: the fifth sample stays.
    EXPECT_EQ(samples_of(out), (std::vector<int>{32767, -32767, 50, -32767, 5}));
}

TEST(PcmMix, CopyTakesTheShorterLength) {
    str out = pcm_of({1, 2, 3});
    pcm_copy(out, pcm_of({9, 8}));
    EXPECT_EQ(samples_of(out), (std::vector<int>{9, 8, 3}));
    str empty;
    pcm_copy(empty, pcm_of({1}));
    EXPECT_TRUE(empty.empty());
}

TEST(PcmMix, MusicFadesInOver1024SamplesThenPlaysUnscaled) {
    moh_ramp ramp;
    ramp.gain = 0;
    ramp.step = 64;
    ramp.target = 65536;
    std::vector<int> music(1100, 10000);
    str out = pcm_silence(1100);
    pcm_add_moh(out, pcm_of(music), ramp);
    std::vector<int> got = samples_of(out);
    EXPECT_EQ(got[0], 0);                     // gain 0 before the first step
    EXPECT_EQ(got[1], 10000 * 64 / 65536);     // 9
    EXPECT_EQ(got[512], 10000 * 512 * 64 / 65536);
    EXPECT_EQ(got[1023], 10000 * 1023 * 64 / 65536);
    EXPECT_EQ(got[1024], 10000);              // the gain reached 65536
    EXPECT_EQ(got[1099], 10000);
    EXPECT_EQ(ramp.gain, 65536);
    EXPECT_EQ(ramp.step, 0);
    // Later blocks add the music unscaled.
    str next = pcm_of({100, 100});
    pcm_add_moh(next, pcm_of({32000, 32700}), ramp);
    EXPECT_EQ(samples_of(next), (std::vector<int>{32100, 32767}));
}

TEST(PcmMix, MusicGainCases) {
    struct row {
        int gain, step, target, in, expect, gain_after, step_after;
    } rows[] = {
        {0, 0, 0, 1000, 0, 0, 0},                    // silent
        {-5, 0, 0, 1000, 0, -5, 0},                  // negative gain adds nothing
        {32768, 0, 0, -1001, -500, 32768, 0},        // half, toward zero
        {70000, 0, 0, 1000, 1000, 70000, 0},         // unscaled
        {65536, -65536, 0, 1000, 1000, 0, -65536},   // at the target, not yet past it
        {100, -200, 0, 1000, 1, 0, 0},
    };
    for (const row& r : rows) {
        moh_ramp ramp;
        ramp.gain = r.gain;
        ramp.step = r.step;
        ramp.target = r.target;
        str out = pcm_of({0});
        pcm_add_moh(out, pcm_of({r.in}), ramp);
        EXPECT_EQ(samples_of(out)[0], r.expect) << r.gain << " " << r.step;
        EXPECT_EQ(ramp.gain, r.gain_after);
        EXPECT_EQ(ramp.step, r.step_after);
    }
}

TEST(RtpFrames, FrameTable) {
    register_codecs();
    struct row {
        int codec;
        int length;
        bool queued;
        int frame_bytes;
        int entries;
    } rows[] = {
        {codec_ulaw, 160, true, 80, 1},  {codec_alaw, 160, true, 80, 1}, {codec_g726, 80, true, 40, 1},
        {codec_g722, 160, true, 80, 1},  {codec_gsm, 65, true, 65, 4},   {codec_gsm, 130, true, 65, 4},
        {codec_gsm, 66, true, 33, 2},    {codec_gsm, 33, true, 33, 2},   {codec_g729, 20, true, 10, 1},
        {codec_cn, 1, false, 0, 0},      {codec_linear, 320, false, 0, 0}, {codec_dtmf, 4, false, 0, 0},
        {-1, 160, false, 0, 0},          {codec_overflow_id(), 160, false, 0, 0},
    };
    for (const row& r : rows) {
        rtp_frame_layout layout;
        EXPECT_EQ(get_rtp_frame_layout(r.codec, r.length, layout), r.queued) << get_codec_name(r.codec).to_string();
        EXPECT_EQ(layout.frame_bytes, r.frame_bytes);
        EXPECT_EQ(layout.entries, r.entries);
    }
}

TEST(RtpFrames, HeaderAndComfortNoise) {
    str h = build_rtp_header(true, 0, 0x1234, 0xA1B2C3D4, str("\x01\x02\x03\x04"));
    ASSERT_EQ(h.length(), 12);
    const uint8_t want[12] = {0x80, 0x80, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(h.data(), want, 12), 0);
    EXPECT_EQ(build_rtp_header(false, 13, 1, 2, str("\x01\x02\x03\x04")).at(1), 13u);
    // A short SSRC is written with zero bytes, never read past.
    EXPECT_EQ(build_rtp_header(false, 8, 1, 2, str()).at(11), 0u);

    str cn = comfort_noise_payload();
    ASSERT_EQ(cn.length(), 32);
    const uint8_t noise[32] = {0x0A, 0x00, 0x1B, 0x35, 0x4E, 0x67, 0x7F, 0x95, 0xAA, 0xBD, 0xCD,
                               0xDC, 0xE8, 0xF2, 0xF8, 0xFD, 0xFE, 0xFD, 0xF8, 0xF2, 0xE8, 0xDC,
                               0xCD, 0xBD, 0xAA, 0x95, 0x7F, 0x67, 0x4E, 0x35, 0x1B, 0x00};
    EXPECT_EQ(std::memcmp(cn.data(), noise, 32), 0);
    EXPECT_EQ(read_be16(cn, 1), 0x001B);
    EXPECT_EQ(read_be32(cn, 30), 0x1B000000u);   // bytes past the end read as 0
}

TEST(RtpBatch, OnTimeStepsKeepTheGrid) {
    rtimestamp t0 = rtimestamp::from_ms(1000);
    rtp_batch_step s = next_rtp_batch_step(rtimestamp(), t0);   // stopped batch
    EXPECT_EQ(s.due, t0 + rtimestamp::from_ms(10));
    EXPECT_EQ(s.timer_at, s.due);
    rtp_batch_step n = next_rtp_batch_step(s.due, s.due + rtimestamp::from_ms(2));
    EXPECT_EQ(n.due, t0 + rtimestamp::from_ms(20));
    EXPECT_EQ(n.timer_at, n.due);
}

// Runs the batch as the media thread would: each step at max(timer, its
// late arrival) and returns the times at which steps ran.
std::vector<int64_t> run_batch(int64_t first_due_ms, int64_t late_run_ms, int steps) {
    std::vector<int64_t> ran;
    rtimestamp due = rtimestamp::from_ms((int)first_due_ms);
    rtimestamp now = rtimestamp::from_ms((int)late_run_ms);
    for (int i = 0; i < steps; i++) {
        ran.push_back(now.value / 1000000);
        rtp_batch_step s = next_rtp_batch_step(due, now);
        due = s.due;
        if (s.timer_at > now) now = s.timer_at;
    }
    return ran;
}

TEST(RtpBatch, ThirtyMillisecondsLateCatchesUpOnTheOldGrid) {
    // Due at 1000, run at 1030: three steps at once, then 1040, 1050.
    EXPECT_EQ(run_batch(1000, 1030, 6), (std::vector<int64_t>{1030, 1030, 1030, 1030, 1040, 1050}));
}

TEST(RtpBatch, SixtyMillisecondsLateStartsANewGrid) {
    // Due at 1000, run at 1060: one more step at once, then 1080, 1090.
    EXPECT_EQ(run_batch(1000, 1060, 5), (std::vector<int64_t>{1060, 1060, 1080, 1090, 1100}));
}
