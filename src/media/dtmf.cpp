/*
 * Finds tones in 8000 Hz PCM and produces them. On the detecting side, feed scales the samples and
 * gathers them into blocks; a full block runs through the Goertzel filters, its powers become one
 * character, and a short history decides whether that character joins the accepted results. On the
 * generating side, one low and one high sine table are added sample by sample. Both sides carry
 * state from call to call, so each audio stream needs its own detector and generator, fed in
 * order.
 */
#include "media/dtmf.h"

#include "config/settings.h"
#include "core/log.h"

// The order is relied on by classify_dtmf_powers: indices 0 to 3 are the keypad rows, 4 is the fax
// tone and 5 to 8 are the columns. The coefficients below must keep the same order.
const int dtmf_frequencies[dtmf_frequency_count] = {697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633};
// round(2·cos(2π·f/8000)·32768) of the frequencies above.
const int32_t dtmf_coefficients[dtmf_frequency_count] = {55959, 53913, 51403, 48438, 42562,
                                                         38145, 32649, 26169, 18630};

int64_t goertzel_power(const int32_t* samples, int n, int32_t coefficient) {
    int64_t s1 = 0, s2 = 0;
    const int64_t c = coefficient;
    for (int i = 0; i < n; i++) {
        // One filter step: the new state is the coefficient times s1, plus the sample, minus s2.
        // The coefficient has 15 fraction bits, removed as 8 before the multiplication and 7 after
        // it, which keeps the product small at the cost of the low bits of s1.
        int64_t s0 = (((s1 >> 8) * c) >> 7) + samples[i] - s2;
        s2 = s1;
        s1 = s0;
    }
    int64_t a = s1 >> 8, b = s2 >> 8;
    // This is a² + b² - c·a·b in fixed point. Weak states vanish in the shifts: with a at 181 the
    // square is 32761, and shifting it by 15 gives 0.
    return ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
}

int32_t apply_detector_gain(int sample, int gain) {
    // A gain of 256 leaves the sample as it is; 1000 at gain 384 gives 1500. The product is formed
    // in 64 bits, so a large gain reaches the limits below instead of overflowing.
    int64_t v = (int64_t)sample * gain / 256;   // division rounds toward zero
    if (v > goertzel_sample_limit) v = goertzel_sample_limit;
    if (v < -goertzel_sample_limit) v = -goertzel_sample_limit;
    return (int32_t)v;
}

char classify_dtmf_powers(const int64_t* powers) {
    int64_t most = powers[0];
    for (int i = 1; i < dtmf_frequency_count; i++)
        if (powers[i] > most) most = powers[i];
    if (most <= 49) return ' ';
    // A tone is present when its power is above a tenth of the largest. With a largest power of
    // 1000 the floor is 100, so 100 is out and 101 is in. The largest is at least 50 here, so it
    // passes its own test and present is at least 1.
    int64_t floor = most / 10;
    int present = 0;
    bool on[dtmf_frequency_count];
    for (int i = 0; i < dtmf_frequency_count; i++) {
        on[i] = powers[i] > floor;
        if (on[i]) present++;
    }
    if (present == 1) return on[4] ? 'F' : '?';
    if (present != 2) return '?';
    static const char keys[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
    int row = -1, column = -1;
    for (int i = 0; i < 4 && row < 0; i++)
        if (on[i]) row = i;
    for (int i = 0; i < 4 && column < 0; i++)
        if (on[5 + i]) column = i;
    // Two present tones need not form a key: two rows, two columns or a pair with 1100 Hz leave an
    // index at -1. With 770 and 1477 Hz present, row is 1 and column is 2, which gives '6'.
    if (row < 0 || column < 0) return '?';
    return keys[row][column];
}

namespace {
int kept_dtmf_gain = 0;
}

int dtmf_detector::gain() {
    // A setting of 0 is read again on each call. It also turns the samples into 0, so blocks then
    // classify as quiet.
    if (kept_dtmf_gain == 0) kept_dtmf_gain = get_setting(s_dtmf_gain).to_int();
    return kept_dtmf_gain;
}

void dtmf_detector::set_kept_gain(int value) { kept_dtmf_gain = value; }

void dtmf_detector::feed(const str& pcm) {
    int n = pcm.length() / 2;
    if (n <= 0) return;
    int g = gain();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.data());
    for (int i = 0; i < n; i++) {
        // The bytes are joined unsigned and then narrowed to 16 bits to recover the sign: 0xff
        // 0xff becomes -1.
        int sample = (int16_t)(uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
        // The buffer and count outlive the call, so a block may be filled from several packets.
        samples[count++] = apply_detector_gain(sample, g);
        if (count == block_samples) {
            count = 0;
            classify_block();
        }
    }
}

void dtmf_detector::classify_block() {
    goertzel_powers<dtmf_frequency_count>(samples, block_samples, dtmf_coefficients, powers);
    char r = classify_dtmf_powers(powers);
    uint8_t previous = history[2], before = history[1];
    history[0] = history[1];
    history[1] = history[2];
    history[2] = (uint8_t)r;
    // Both values were taken before the shift. After '?', a first '5' is not accepted, the second
    // is, and a third is not because the two blocks before it already agree. One differing block
    // and two more '5' accept it again. Quiet and '?' pass by the same rule, so accepted can hold
    // them too.
    if ((uint8_t)r == previous && previous != before) accepted += r;
    if (r != '?' && log_enabled(LOG_MEDIA, 9)) {
        str text;
        for (int i = 0; i < dtmf_frequency_count; i++) text += str::format(" %d", (long long)powers[i]);
        write_log(LOG_MEDIA, 9, str::format("DTMF: Power:%s", text), str::null);
    }
}

char dtmf_detector::stable_digit() const {
    if (history[0] == history[1] && history[1] == history[2]) return (char)history[0];
    return '?';
}

str dtmf_detector::take_accepted() {
    str out = accepted;
    accepted = str();
    return out;
}

void dtmf_detector::reset() {
    // With the history back at '?', a digit needs two equal blocks again before it is accepted.
    // The powers of the last block stay.
    history[0] = history[1] = history[2] = '?';
    count = 0;
    accepted = str();
}

int dtmf_char_to_event(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 10;
    if (c == '#') return 11;
    if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
    // The other detector results stay clear of the codes 0 to 15: 'F' gives 70, for example, for
    // which the generator returns silence.
    return (unsigned char)c;
}

// --- generator -------------------------------------------------------------

namespace {

// One table per DTMF frequency: n samples holding k whole periods, each
// 2000·sin(2π·k·i/n) rounded toward zero; the tone is 8000·k/n Hz. The two
// exact peaks of the 770 Hz table hold ±1999, as the tables always had.
const int16_t tone_697[23] = {0, 1039, 1775, 1995, 1633, 796, -272, -1262, -1884, -1958, -1461, -539,
                              539, 1461, 1958, 1884, 1262, 272, -796, -1633, -1995, -1775, -1039};
const int16_t tone_770[52] = {0, 1136, 1870, 1941, 1326, 241, -929, -1770, -1985, -1497, -478, 709, 1645,
                              1999, 1645, 709, -478, -1497, -1985, -1770, -929, 241, 1326, 1941, 1870, 1136,
                              0, -1136, -1870, -1941, -1326, -241, 929, 1770, 1985, 1497, 478, -709, -1645,
                              -1999, -1645, -709, 478, 1497, 1985, 1770, 929, -241, -1326, -1941, -1870, -1136};
const int16_t tone_852[47] = {0, 1239, 1945, 1814, 902, -398, -1527, -1998, -1610, -528, 780, 1753,
                              1972, 1341, 133, -1131, -1910, -1866, -1019, 266, 1437, 1989, 1685, 656,
                              -656, -1685, -1989, -1437, -266, 1019, 1866, 1910, 1131, -133, -1341, -1972,
                              -1753, -780, 528, 1610, 1998, 1527, 398, -902, -1814, -1945, -1239};
const int16_t tone_941[17] = {0, 1347, 1991, 1596, 367, -1052, -1923, -1790, -722,
                              722, 1790, 1923, 1052, -367, -1596, -1991, -1347};
const int16_t tone_1209[53] = {0, 1624, 1894, 584, -1213, -1999, -1117, 696, 1929, 1553, -118, -1691,
                               -1853, -469, 1305, 1992, 1017, -806, -1957, -1475, 236, 1751, 1805, 353,
                               -1393, -1978, -913, 913, 1978, 1393, -353, -1805, -1751, -236, 1475, 1957,
                               806, -1017, -1992, -1305, 469, 1853, 1691, 118, -1553, -1929, -696, 1117,
                               1999, 1213, -584, -1894, -1624};
// Whole periods let the table wrap without a jump, at the price of a small frequency error: one
// period in 6 samples is 8000/6, about 1333 Hz.
const int16_t tone_1336[6] = {0, 1732, 1732, 0, -1732, -1732};
const int16_t tone_1477[65] = {0, 1833, 1464, -663, -1994, -929, 1252, 1929, 288, -1698, -1645, 384, 1952,
                               1175, -1013, -1985, -571, 1528, 1792, -96, -1870, -1397, 754, 1999, 842,
                               -1326, -1902, -193, 1747, 1589, -478, -1971, -1096, 1096, 1971, 478, -1589,
                               -1747, 193, 1902, 1326, -842, -1999, -754, 1397, 1870, 96, -1792, -1528,
                               571, 1985, 1013, -1175, -1952, -384, 1645, 1698, -288, -1929, -1252, 929,
                               1994, 663, -1464, -1833};

struct tone_table {
    const int16_t* values;
    int length;
};
// Each length must equal the size of its array, because generate wraps its position there.
const tone_table low_tones[4] = {{tone_697, 23}, {tone_770, 52}, {tone_852, 47}, {tone_941, 17}};
const tone_table high_tones[3] = {{tone_1209, 53}, {tone_1336, 6}, {tone_1477, 65}};

// Row (low tone) and column (high tone) of the codes 0 to 11.
const uint8_t code_row[12] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
// Code 5 has row 1 and column 1, which selects the 770 Hz and 1336 Hz tables.
const uint8_t code_column[12] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2};

}  // namespace

str dtmf_generator::generate(int code) {
    // Codes without a tone are remembered here as well, so silence between two equal digits makes
    // the second start at the beginning of its tables.
    if (code != digit) {
        low_position = 0;
        high_position = 0;
        digit = code;
    }
    str out('\0', 160);
    if (code < 0 || code > 11) return out;
    const tone_table& low = low_tones[code_row[code]];
    const tone_table& high = high_tones[code_column[code]];
    // A position from an earlier table of another length never indexes out.
    if (low_position < 0 || low_position >= low.length) low_position = 0;
    if (high_position < 0 || high_position >= high.length) high_position = 0;
    char* w = out.writable_data();
    for (int i = 0; i < 80; i++) {
        // No table value is larger than 1999 in size, so the sum stays within ±3998 and fits 16
        // bits without clamping.
        int v = low.values[low_position] + high.values[high_position];
        w[2 * i] = (char)(v & 0xff);
        w[2 * i + 1] = (char)((v >> 8) & 0xff);
        if (++low_position == low.length) low_position = 0;
        if (++high_position == high.length) high_position = 0;
    }
    return out;
}

// The digit may stay: with both positions at 0, the next call starts at the beginning of its
// tables for the same code too.
void dtmf_generator::reset() {
    low_position = 0;
    high_position = 0;
}
