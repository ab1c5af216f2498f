/*
 * Cuts received PCM into blocks, measures each block's power at seven frequencies and follows how
 * the block classes succeed one another. feed collects samples across calls and hands each full
 * block to end_block, which classifies it and updates the run and burst counters. Enough short
 * runs, or one long tone, set hangup_tone, and feed then ignores input until reset.
 */
#include "media/tone_detector.h"

#include "config/settings.h"
#include "core/log.h"
#include "media/dtmf.h"

const int tone_frequencies[tone_frequency_count] = {350, 400, 425, 440, 450, 480, 620};
// round(2·cos(2π·f/8000)·32768) of the frequencies above.
const int32_t tone_coefficients[tone_frequency_count] = {63075, 62328, 61919, 61662, 61485, 60934, 57918};

char classify_tone_powers(const int64_t* powers, int64_t threshold) {
    int64_t most = powers[0];
    for (int i = 1; i < tone_frequency_count; i++)
        if (powers[i] > most) most = powers[i];
    if (most < threshold) return 's';
    // A frequency counts as present above a quarter of the strongest power: with a strongest of
    // 1000, a power of 250 is left out and 251 counts.
    int64_t floor = most / 4;
    int present = 0, first = -1, second = -1;
    for (int i = 0; i < tone_frequency_count; i++) {
        if (powers[i] <= floor) continue;
        present++;
        if (first < 0) first = i;
        else if (second < 0) second = i;
    }
    if (present == 1) return first < 5 ? (char)('0' + first) : 'n';
    if (present == 2) return first == 5 && second == 6 ? 'd' : 'n';
    return 'n';
}

namespace {
int kept_tone_gain = 0;
}

int tone_detector::gain() {
    if (kept_tone_gain == 0) kept_tone_gain = get_setting(s_tone_gain).to_int();
    return kept_tone_gain;
}

void tone_detector::set_kept_gain(int value) { kept_tone_gain = value; }

void tone_detector::feed(const str& pcm) {
    if (hangup_tone) return;
    int n = pcm.length() / 2;
    if (n <= 0) return;
    int g = gain();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.data());
    for (int i = 0; i < n && !hangup_tone; i++) {
        // Joins two little-endian bytes; the int16_t cast restores the sign, so bytes FF FF give
        // -1.
        int sample = (int16_t)(uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
        samples[count++] = apply_detector_gain(sample, g);
        if (count == block_samples) {
            count = 0;
            end_block();
        }
    }
}

void tone_detector::end_block() {
    goertzel_powers<tone_frequency_count>(samples, block_samples, tone_coefficients, powers);
    int64_t most = powers[0];
    for (int i = 1; i < tone_frequency_count; i++)
        if (powers[i] > most) most = powers[i];
    if (log_enabled(LOG_MEDIA, 9)) {
        str digits;
        for (int i = 0; i < tone_frequency_count; i++) {
            // Scales the powers to one digit each, the strongest being 9; testing most first
            // avoids dividing by zero.
            int64_t v = most > 0 && powers[i] > 0 ? powers[i] * 9 / most : 0;
            digits += str::format("%d", (long long)v);
        }
        write_log(LOG_MEDIA, 9, str::format("Tone %s %d %d %d", digits, (long long)most, run_blocks, bursts),
                  str::null);
    }
    uint8_t k = (uint8_t)classify_tone_powers(powers, tone_thres);
    if (k == 'n') {
        // A single unclear block leaves the run before it open; two in a row
        // end the counting.
        if (last_class == 'n') {
            run_blocks = 0;
            bursts = 0;
        }
    } else if (k == last_class) {
        run_blocks++;
        // A run starts at 1, so the 38th equal block, after about 3.04 seconds, raises the flag;
        // silence never does.
        if (last_class != 's' && run_blocks > 37) {
            if (log_enabled(LOG_MEDIA, 8)) write_log(LOG_MEDIA, 8, str("Tone: Constant tone detected"), str::null);
            hangup_tone = 1;
        }
    } else {
        // The run just ended must have lasted 160 to 640 ms. A burst is counted when the next tone
        // starts, not when silence does, so with tone_repeat 5 the sixth count hangs up.
        if (run_blocks >= 2 && run_blocks <= 8) {
            if (k != 's') bursts++;
            if (bursts > tone_repeat) hangup_tone = 1;
        } else {
            bursts = 0;
        }
        run_blocks = 1;
    }
    last_class = k;
}

void tone_detector::reset() {
    count = 0;
    last_class = 'n';
    run_blocks = 0;
    bursts = 0;
    hangup_tone = 0;
    tone_repeat = 5;
    tone_thres = 50;
}
