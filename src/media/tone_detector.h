// The call-progress tone detector of a leg on an analogue trunk: it
// recognises a cadenced busy or reorder tone, or any steady tone of about
// three seconds, in the received audio and then raises hangup_tone, after
// which the media supervision ends the leg for busy tone.
//
// Threads: belongs to one leg, used on the media thread under
// srv_run_mutex; the kept gain is a process-wide value written once.
#pragma once

#include <cstdint>

#include "core/str.h"

// 350, 400, 425, 440, 450, 480 and 620 Hz.
constexpr int tone_frequency_count = 7;
extern const int tone_frequencies[tone_frequency_count];
extern const int32_t tone_coefficients[tone_frequency_count];

// The class of one 80 ms block from its seven powers: 's' (no power reaches
// the threshold), '0' to '4' (350, 400, 425, 440 or 450 Hz alone), 'd' (480
// and 620 Hz together) or 'n' (anything else).
char classify_tone_powers(const int64_t* powers, int64_t threshold);

struct tone_detector {
    static constexpr int block_samples = 640;   // 80 ms

    int32_t samples[block_samples] = {};
    int count = 0;
    // Powers of the last block. 64-bit: 640-sample blocks overflow 32 bits
    // already at moderate levels.
    int64_t powers[tone_frequency_count] = {};
    uint8_t last_class = 'n';
    int run_blocks = 0;      // length in blocks of the current run of one class
    int bursts = 0;          // cadence bursts counted
    uint8_t hangup_tone = 0;
    int tone_repeat = 5;     // bursts needed (setting tone_repeat)
    int tone_thres = 50;     // smallest power of a tone (setting tone_thres)

    // Processes 16-bit samples; nothing once hangup_tone is set.
    void feed(const str& pcm);
    // Back to the state of a new call, thresholds 50 and 5 (call_port::init
    // then gives them the values of the settings).
    void reset();

    // Setting tone_gain in 1/256 units, read while the kept value is 0.
    static int gain();
    static void set_kept_gain(int value);   // tests: 0 reads the setting again

    void end_block();   // classifies the block and counts its class
};
