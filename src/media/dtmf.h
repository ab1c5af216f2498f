// DTMF in the audio: the in-band detector of a leg's received audio (digits
// and the 1100 Hz fax calling tone) and the tone generator that turns
// telephone events into audio.
//
// Audio is 16-bit signed linear PCM at 8000 Hz, two bytes a sample, low
// byte first, held in a str.
//
// Threads: a detector and a generator belong to one leg and are used under
// srv_run_mutex; the kept gain is a process-wide value written once.
#pragma once

#include <cstdint>

#include "core/str.h"

// The fixed-point Goertzel filter over n samples with the coefficient
// round(2·cos(2π·f/8000)·32768): the power of the frequency in the block.
// The arithmetic is 64-bit: with 32-bit values loud tones and raised gains
// overflow (the state grows with the block length), so the result equals
// the 32-bit form wherever that one stayed in range. Samples must lie
// within ±goertzel_sample_limit, where no 64-bit product can overflow for
// blocks of up to 640 samples.
int64_t goertzel_power(const int32_t* samples, int n, int32_t coefficient);
constexpr int32_t goertzel_sample_limit = (1 << 24) - 1;
// The powers of several frequencies over the same block, in one pass (the
// filters are independent, so their steps overlap); each equals
// goertzel_power of its coefficient.
template <int count>
void goertzel_powers(const int32_t* samples, int n, const int32_t* coefficients, int64_t* powers) {
    int64_t s1[count] = {}, s2[count] = {}, c[count];
    for (int k = 0; k < count; k++) c[k] = coefficients[k];
    for (int i = 0; i < n; i++) {
        const int64_t x = samples[i];
        for (int k = 0; k < count; k++) {
            int64_t s0 = (((s1[k] >> 8) * c[k]) >> 7) + x - s2[k];
            s2[k] = s1[k];
            s1[k] = s0;
        }
    }
    for (int k = 0; k < count; k++) {
        int64_t a = s1[k] >> 8, b = s2[k] >> 8;
        powers[k] = ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c[k]) >> 15);
    }
}
// A sample multiplied by a gain in 1/256 units (rounding toward zero),
// held within ±goertzel_sample_limit.
int32_t apply_detector_gain(int sample, int gain);

// Detector coefficients for 697, 770, 852, 941, 1100, 1209, 1336, 1477 and
// 1633 Hz, in this order.
constexpr int dtmf_frequency_count = 9;
extern const int dtmf_frequencies[dtmf_frequency_count];
extern const int32_t dtmf_coefficients[dtmf_frequency_count];

// The result of one 20 ms block from its nine powers: '0'-'9', '*', '#',
// 'A'-'D', 'F' (1100 Hz alone), ' ' (quiet: the largest power is 49 or
// less) or '?' (no clear result).
char classify_dtmf_powers(const int64_t* powers);

struct dtmf_detector {
    static constexpr int block_samples = 160;   // 20 ms

    int32_t samples[block_samples] = {};
    int count = 0;               // samples buffered
    str accepted;                // results accepted so far, not yet taken
    // Powers of the last block. 64-bit, see goertzel_power.
    int64_t powers[dtmf_frequency_count] = {};
    uint8_t history[3] = {'?', '?', '?'};   // oldest first

    // Processes 16-bit samples (an odd trailing byte is ignored); every
    // complete block is classified, and a result is accepted (appended to
    // accepted) on its second consecutive block after a change.
    void feed(const str& pcm);
    // The common result of the last three blocks, '?' when they differ.
    char stable_digit() const;
    // Hands out the accepted results and empties the string.
    str take_accepted();
    void reset();

    // The gain of the detector in 1/256 units: setting dtmf_gain, read while
    // the kept value is 0 and then kept for the life of the process.
    static int gain();
    static void set_kept_gain(int value);   // tests: 0 reads the setting again
    void classify_block();   // the block's result into history and accepted
};

// RFC 4733 event code of a detector result: '0'-'9' to 0-9, '*' to 10,
// '#' to 11, 'A'-'D' to 12-15; any other character keeps its character code.
int dtmf_char_to_event(char c);

// Turns telephone-event codes into 10 ms of audio, continuing the waveform
// across calls.
struct dtmf_generator {
    int low_position = 0;    // in the table of the low tone
    int high_position = 0;   // in the table of the high tone
    int digit = 0;           // the code the positions belong to

    // 80 samples (160 bytes) of the tone pair of a code 0 to 11; 160 zero
    // bytes for any other code. A code other than the current one restarts
    // both tables.
    str generate(int code);
    void reset();
};
