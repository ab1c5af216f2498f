// The call-progress tone detector: block classes, cadence bursts, the
// steady-tone rule and its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "config/settings.h"
#include "media/tone_detector.h"

namespace {

// ms of a sum of sines (frequency, amplitude); the phase runs on from the
// absolute sample position pos, which advances.
str tone_ms(const std::vector<std::pair<double, double>>& parts, int ms, long& pos) {
    int n = ms * 8;
    str out('\0', n * 2);
    char* w = out.writable_data();
    for (int i = 0; i < n; i++, pos++) {
        double v = 0;
        for (auto& p : parts) v += p.second * std::sin(2 * M_PI * p.first * pos / 8000.0);
        long s = std::lround(v);
        if (s > 32767) s = 32767;
        if (s < -32768) s = -32768;
        w[2 * i] = (char)(s & 0xff);
        w[2 * i + 1] = (char)((s >> 8) & 0xff);
    }
    return out;
}

class ToneDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_setting_raw(s_tone_gain, str("256"));
        set_setting_raw(s_tone_thres, str("50"));
        set_setting_raw(s_tone_repeat, str("5"));
        tone_detector::set_kept_gain(0);
        d.reset();
    }
    void TearDown() override { tone_detector::set_kept_gain(0); }
    // Feeds audio in 20 ms packets; the time in ms (from the first fed
    // sample) at which hangup_tone rose, or -1.
    int feed(const str& pcm) {
        for (int i = 0; i < pcm.length(); i += 320) {
            d.feed(pcm.substr(i, 320));
            fed_ms += std::min(320, pcm.length() - i) / 16;
            if (d.hangup_tone && set_at < 0) set_at = fed_ms;
        }
        return set_at;
    }
    // on/off cadence of a tone, repeated, after a lead of silence.
    int cadence(const std::vector<std::pair<double, double>>& parts, int on_ms, int off_ms, int lead_ms, int total_ms) {
        feed(tone_ms({}, lead_ms, pos));
        while (fed_ms < total_ms && set_at < 0) {
            feed(tone_ms(parts, on_ms, pos));
            feed(tone_ms({}, off_ms, pos));
        }
        return set_at;
    }
    tone_detector d;
    long pos = 0;
    int fed_ms = 0;
    int set_at = -1;
};

TEST_F(ToneDetectorTest, CoefficientsFollowTheirFormula) {
    for (int i = 0; i < tone_frequency_count; i++)
        EXPECT_EQ(tone_coefficients[i], std::lround(2 * std::cos(2 * M_PI * tone_frequencies[i] / 8000.0) * 32768))
            << tone_frequencies[i];
}

TEST_F(ToneDetectorTest, BlockClasses) {
    struct row {
        std::vector<std::pair<int, int64_t>> powers;
        char expected;
    };
    const row rows[] = {
        {{{2, 49}}, 's'},                          // below tone_thres 50
        {{{2, 50}}, '2'},
        {{{0, 900}, {3, 225}}, '0'},               // a quarter is not above it
        {{{0, 900}, {3, 226}}, 'n'},               // 350 + 440 Hz
        {{{4, 900}}, '4'},
        {{{5, 900}}, 'n'},                         // 480 Hz alone
        {{{6, 900}}, 'n'},
        {{{5, 900}, {6, 800}}, 'd'},
        {{{1, 900}, {5, 800}, {6, 800}}, 'n'},
        {{{1, 80000000000LL}}, '1'},
    };
    for (const row& r : rows) {
        int64_t p[tone_frequency_count] = {};
        for (auto& e : r.powers) p[e.first] = e.second;
        EXPECT_EQ(classify_tone_powers(p, 50), r.expected) << "case for '" << r.expected << "'";
    }
}

TEST_F(ToneDetectorTest, BusyCadenceSetsTheFlagAtTheSeventhBurst) {
    // 480 ms on, 480 ms off: six blocks each. Bursts count from the second
    // one on; the seventh makes six, more than tone_repeat 5.
    int at = cadence({{425, 3000}}, 480, 480, 2000, 20000);
    ASSERT_GT(at, 0);
    EXPECT_EQ(at - 2000, 6 * 960 + 80);   // the first block of the seventh burst
}

TEST_F(ToneDetectorTest, ReorderCadenceOfTwoFrequenciesIsRecognised) {
    int at = cadence({{480, 2500}, {620, 2500}}, 500, 500, 1000, 20000);
    ASSERT_GT(at, 0);
    EXPECT_GE(at - 1000, 6 * 1000 - 200);
    EXPECT_LE(at - 1000, 6 * 1000 + 200);
}

TEST_F(ToneDetectorTest, FewerBurstsWithALowerToneRepeat) {
    d.tone_repeat = 2;
    int at = cadence({{400, 3000}}, 480, 480, 2000, 20000);
    EXPECT_EQ(at - 2000, 3 * 960 + 80);
}

TEST_F(ToneDetectorTest, OneUnclearBlockKeepsTheCountTwoClearIt) {
    feed(tone_ms({}, 2000, pos));
    for (int i = 0; i < 3; i++) {
        feed(tone_ms({{425, 3000}}, 480, pos));
        feed(tone_ms({}, 480, pos));
    }
    EXPECT_EQ(d.bursts, 2);
    feed(tone_ms({{350, 3000}, {440, 3000}}, 80, pos));
    EXPECT_EQ(d.last_class, 'n');
    EXPECT_EQ(d.bursts, 2);
    EXPECT_EQ(d.run_blocks, 6);   // the silence run stays open
    feed(tone_ms({{350, 3000}, {440, 3000}}, 80, pos));
    EXPECT_EQ(d.bursts, 0);
    EXPECT_EQ(d.run_blocks, 0);
}

TEST_F(ToneDetectorTest, SteadyToneSetsTheFlagWithThe38thBlock) {
    test_support::marked_log log(true);
    feed(tone_ms({}, 800, pos));
    int at = feed(tone_ms({{425, 3000}}, 5000, pos));
    EXPECT_EQ(at - 800, 38 * 80);
    EXPECT_EQ(log.count("Tone: Constant tone detected"), 1);
    // Once set the detector stops.
    int count = d.count;
    d.feed(tone_ms({{425, 3000}}, 100, pos));
    EXPECT_EQ(d.count, count);
    d.reset();
    EXPECT_FALSE(d.hangup_tone);
    EXPECT_EQ(d.last_class, 'n');
}

TEST_F(ToneDetectorTest, NothingSetsTheFlagThatShouldNot) {
    // Steady silence, low noise below the threshold, a steady mixed tone
    // (350 + 440 Hz, 'n' blocks), and one-second bursts (runs of more than
    // eight blocks reset the count).
    EXPECT_EQ(feed(tone_ms({}, 60000, pos)), -1);
    EXPECT_EQ(feed(tone_ms({{425, 1}}, 10000, pos)), -1);
    EXPECT_EQ(feed(tone_ms({{350, 3000}, {440, 3000}}, 10000, pos)), -1);
    d.reset();
    EXPECT_EQ(cadence({{425, 3000}}, 1000, 1000, 1000, 30000), -1);
    EXPECT_EQ(d.bursts, 0);
}

TEST_F(ToneDetectorTest, FullScaleAndHugeGainsStayDefined) {
    for (int gain : {256, 65536, 1 << 24, 2147483647, -2147483647}) {
        tone_detector::set_kept_gain(gain);
        d.reset();
        set_at = -1;
        fed_ms = 0;
        int at = feed(tone_ms({{425, 32767}}, 4000, pos));
        EXPECT_GT(at, 0) << gain;   // a steady tone at any level
        d.reset();
        feed(tone_ms({{480, 20000}, {620, 20000}}, 2000, pos));
        str square('\0', 6400);
        for (int i = 0; i < 3200; i++) {
            int v = (i / 10) % 2 ? 32767 : -32768;
            square.set_at(2 * i, (byte)(v & 0xff));
            square.set_at(2 * i + 1, (byte)((v >> 8) & 0xff));
        }
        d.feed(square);
    }
}

}  // namespace
