// The in-band DTMF detector (fixed-point Goertzel, block results, acceptance)
// and the DTMF tone generator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "config/settings.h"
#include "media/dtmf.h"

namespace {

// Samples of a sum of sines (frequency, amplitude), from sample offset start.
str tones(const std::vector<std::pair<double, double>>& parts, int samples, int start = 0) {
    str out('\0', samples * 2);
    char* w = out.writable_data();
    for (int i = 0; i < samples; i++) {
        double v = 0;
        for (auto& p : parts) v += p.second * std::sin(2 * M_PI * p.first * (i + start) / 8000.0);
        long s = std::lround(v);
        if (s > 32767) s = 32767;
        if (s < -32768) s = -32768;
        w[2 * i] = (char)(s & 0xff);
        w[2 * i + 1] = (char)((s >> 8) & 0xff);
    }
    return out;
}

str silence(int samples) { return str('\0', samples * 2); }

int sample_at(const str& pcm, int i) { return (int16_t)(uint16_t)(pcm.at(2 * i) | (pcm.at(2 * i + 1) << 8)); }

// The reference form with 32-bit values, for inputs that keep it in range.
int32_t goertzel32(const int32_t* x, int n, int32_t c) {
    int32_t s1 = 0, s2 = 0;
    for (int i = 0; i < n; i++) {
        int32_t s0 = (((s1 >> 8) * c) >> 7) + x[i] - s2;
        s2 = s1;
        s1 = s0;
    }
    int32_t a = s1 >> 8, b = s2 >> 8;
    return ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
}

const double row_hz[4] = {697, 770, 852, 941};
const double column_hz[4] = {1209, 1336, 1477, 1633};
const char keypad[4][5] = {"123A", "456B", "789C", "*0#D"};

class DtmfDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_setting_raw(s_dtmf_gain, str("512"));
        dtmf_detector::set_kept_gain(0);
    }
    void TearDown() override { dtmf_detector::set_kept_gain(0); }
    // Accepted results of audio fed in pieces of 160 bytes (one RTP packet
    // of 10 ms at a time, as the receive path does).
    static std::string accept(dtmf_detector& d, const str& pcm) {
        for (int i = 0; i < pcm.length(); i += 160) d.feed(pcm.substr(i, 160));
        return d.take_accepted().to_string();
    }
};

TEST_F(DtmfDetectorTest, CoefficientsFollowTheirFormula) {
    EXPECT_EQ(dtmf_coefficients[0], 55959);
    EXPECT_EQ(dtmf_coefficients[8], 18630);
    for (int i = 0; i < dtmf_frequency_count; i++)
        EXPECT_EQ(dtmf_coefficients[i], std::lround(2 * std::cos(2 * M_PI * dtmf_frequencies[i] / 8000.0) * 32768))
            << dtmf_frequencies[i];
}

TEST_F(DtmfDetectorTest, GoertzelMatchesThe32BitFormWhereItStaysInRange) {
    // Tones and a ramp at levels where every 32-bit product stays in range.
    std::vector<str> inputs = {tones({{770, 1500}, {1336, 1500}}, 160), tones({{1100, 2500}}, 160),
                               tones({{697, 900}, {1633, 1200}, {941, 400}}, 160)};
    str ramp('\0', 320);
    for (int i = 0; i < 160; i++) ramp.set_at(2 * i + 1, (byte)((i % 16) - 8));
    inputs.push_back(ramp);
    for (const str& pcm : inputs) {
        int32_t x[160];
        for (int i = 0; i < 160; i++) x[i] = apply_detector_gain(sample_at(pcm, i), 512);
        for (int f = 0; f < dtmf_frequency_count; f++)
            EXPECT_EQ(goertzel_power(x, 160, dtmf_coefficients[f]), goertzel32(x, 160, dtmf_coefficients[f]))
                << dtmf_frequencies[f];
    }
}

TEST_F(DtmfDetectorTest, EveryKeyAndTheFaxToneAreRecognisedOnce) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            dtmf_detector d;
            std::string got = accept(d, tones({{row_hz[r], 6000}, {column_hz[c], 6000}}, 800) + silence(800));
            EXPECT_EQ(got, std::string(1, keypad[r][c]) + " ") << row_hz[r] << "+" << column_hz[c];
        }
    dtmf_detector d;
    EXPECT_EQ(accept(d, tones({{1100, 8000}}, 4000)), "F");
}

TEST_F(DtmfDetectorTest, BlockClassification) {
    struct row {
        std::vector<std::pair<int, int64_t>> powers;   // index, power
        char expected;
    };
    const row rows[] = {
        {{{1, 49}, {6, 49}}, ' '},                       // largest 49: quiet
        {{{1, 50}, {6, 50}}, '5'},                       // 50 is analysed
        {{{0, 1000}, {5, 1000}, {8, 100}}, '1'},         // a tenth is not above it
        {{{0, 1000}, {5, 1000}, {8, 101}}, '?'},         // three present
        {{{3, 1000}, {8, 900}}, 'D'},
        {{{4, 5000}}, 'F'},                              // 1100 Hz alone
        {{{4, 5000}, {0, 4000}}, '?'},                   // 1100 Hz is no row or column
        {{{0, 5000}, {1, 5000}}, '?'},                   // two rows
        {{{6, 5000}, {7, 5000}}, '?'},                   // two columns
        {{{2, 5000}}, '?'},                              // one, not 1100 Hz
        {{{3, 70000000000LL}, {7, 60000000000LL}}, '#'}, // beyond 32 bits
    };
    for (const row& r : rows) {
        int64_t p[dtmf_frequency_count] = {};
        for (auto& e : r.powers) p[e.first] = e.second;
        EXPECT_EQ(classify_dtmf_powers(p), r.expected) << "case for '" << r.expected << "'";
    }
}

TEST_F(DtmfDetectorTest, MixedTonesGiveNoDigit) {
    dtmf_detector d;
    // '?' after the initial '?' history is no change, so nothing is accepted.
    EXPECT_EQ(accept(d, tones({{697, 6000}, {770, 6000}}, 1600)), "");
    EXPECT_EQ(accept(d, tones({{697, 6000}, {1209, 6000}, {1477, 6000}}, 1600)), "");
    EXPECT_EQ(accept(d, silence(480) + tones({{697, 6000}, {770, 6000}}, 480)), " ?");
    EXPECT_EQ(d.stable_digit(), '?');
}

TEST_F(DtmfDetectorTest, AResultIsAcceptedOnItsSecondBlockAfterAChange) {
    dtmf_detector d;
    // One block of '5' alone is never accepted.
    EXPECT_EQ(accept(d, tones({{770, 6000}, {1336, 6000}}, 160)), "");
    EXPECT_EQ(accept(d, silence(160 * 3)), " ");
    // The second block of '5' is; the third is not again.
    EXPECT_EQ(accept(d, tones({{770, 6000}, {1336, 6000}}, 320)), "5");
    EXPECT_EQ(d.stable_digit(), '?');   // history: ' ', '5', '5'
    EXPECT_EQ(accept(d, tones({{770, 6000}, {1336, 6000}}, 160, 320)), "");
    EXPECT_EQ(d.stable_digit(), '5');
    d.reset();
    EXPECT_EQ(d.stable_digit(), '?');
    EXPECT_EQ(d.count, 0);
}

TEST_F(DtmfDetectorTest, GainIsReadOnceAndKept) {
    set_setting_raw(s_dtmf_gain, str("1024"));
    dtmf_detector::set_kept_gain(0);
    EXPECT_EQ(dtmf_detector::gain(), 1024);
    set_setting_raw(s_dtmf_gain, str("256"));
    EXPECT_EQ(dtmf_detector::gain(), 1024);
    // A tone too weak for the default gain is found with a raised one.
    dtmf_detector::set_kept_gain(512);
    dtmf_detector quiet;
    EXPECT_EQ(accept(quiet, tones({{852, 200}, {1477, 200}}, 800)), " ");
    dtmf_detector::set_kept_gain(512 * 16);
    dtmf_detector raised;
    EXPECT_EQ(accept(raised, tones({{852, 200}, {1477, 200}}, 800)), "9");
}

TEST_F(DtmfDetectorTest, PowersAreLoggedOnlyAboveLevelEight) {
    test_support::marked_log log(true);
    dtmf_detector d;
    accept(d, tones({{941, 6000}, {1336, 6000}}, 320));
    int at9 = 0;
    for (const std::string& l : log.lines())
        if (l.rfind("DTMF: Power: ", 0) == 0) at9++;
    EXPECT_GE(at9, 1);
    set_log_level(8);
    accept(d, tones({{941, 6000}, {1336, 6000}}, 320));
    int at8 = 0;
    for (const std::string& l : log.lines())
        if (l.rfind("DTMF: Power: ", 0) == 0) at8++;
    EXPECT_EQ(at8, at9);
}

// Full-scale input and absurd gains: the sanitizer build checks that no
// arithmetic overflows; the result stays a plain character.
TEST_F(DtmfDetectorTest, FullScaleTonesAndHugeGainsStayDefined) {
    str square('\0', 3200);
    for (int i = 0; i < 1600; i++) {
        int v = (i / 4) % 2 ? 32767 : -32768;   // 1000 Hz square wave, full scale
        square.set_at(2 * i, (byte)(v & 0xff));
        square.set_at(2 * i + 1, (byte)((v >> 8) & 0xff));
    }
    for (int gain : {512, 65536, 1 << 24, 2147483647, -2147483647}) {
        dtmf_detector::set_kept_gain(gain);
        dtmf_detector d;
        std::string got = accept(d, tones({{770, 16383}, {1336, 16383}}, 1600));
        if (gain == 512) {
            EXPECT_EQ(got, "5");
        }
        got += accept(d, square) + accept(d, tones({{1100, 32767}}, 1600));
        for (char c : got) EXPECT_TRUE(std::string("0123456789*#ABCDF ?").find(c) != std::string::npos) << c;
    }
}

TEST(DtmfGenerator, TablesHoldWholePeriodsRoundedTowardZero) {
    // Digit 4 is 770 + 1209 Hz: every sample is the sum of the two table
    // values; the two exact peaks of 770 Hz hold 1999.
    auto table = [](int n, int k, int i) {
        double v = 2000 * std::sin(2 * M_PI * k * (i % n) / n);
        int t = (int)v;
        if (t > 1999) t = 1999;
        if (t < -1999) t = -1999;
        return t;
    };
    dtmf_generator g;
    str all = g.generate(4);
    all += g.generate(4);
    all += g.generate(4);
    for (int i = 0; i < 240; i++) EXPECT_EQ(sample_at(all, i), table(52, 5, i) + table(53, 8, i)) << i;
    EXPECT_EQ(sample_at(all, 13), 1999 + table(53, 8, 13));
    // 0 is 941 + 1336 Hz and starts at position 0 again.
    str zero = g.generate(0);
    for (int i = 0; i < 80; i++) EXPECT_EQ(sample_at(zero, i), table(17, 2, i) + table(6, 1, i)) << i;
}

TEST(DtmfGenerator, OtherCodesGiveSilenceAndResetRestartsTheTables) {
    dtmf_generator g;
    for (int code : {12, 15, 16, 99, -1}) {
        str s = g.generate(code);
        ASSERT_EQ(s.length(), 160);
        for (int i = 0; i < 160; i++) ASSERT_EQ(s.at(i), 0u) << code;
    }
    str first = g.generate(7);
    g.generate(7);
    g.reset();
    EXPECT_EQ(g.generate(7), first);
    // A new digit restarts too.
    g.generate(8);
    str again = g.generate(7);
    EXPECT_EQ(again, first);
}

TEST(DtmfGenerator, GeneratedDigitsAreDetected) {
    // The generated pairs (2000 a tone) sit just below the quiet limit at
    // the default gain; a raised gain finds every one of them.
    dtmf_detector::set_kept_gain(2048);
    const char names[] = "0123456789*#";
    for (int code = 0; code < 12; code++) {
        dtmf_generator g;
        dtmf_detector d;
        for (int i = 0; i < 10; i++) d.feed(g.generate(code));
        for (int i = 0; i < 10; i++) d.feed(g.generate(20));
        EXPECT_EQ(d.take_accepted().to_string(), std::string(1, names[code]) + " ");
    }
    dtmf_detector::set_kept_gain(0);
}

TEST(DtmfEvents, DetectorCharactersMapToEventCodes) {
    const std::pair<char, int> rows[] = {{'0', 0}, {'9', 9}, {'*', 10}, {'#', 11}, {'A', 12},
                                         {'D', 15}, {'F', 'F'}, {' ', ' '}, {'?', '?'}};
    for (auto& r : rows) EXPECT_EQ(dtmf_char_to_event(r.first), r.second) << r.first;
}

}  // namespace
