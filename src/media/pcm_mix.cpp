/*
 * Mixes 16-bit samples in place: a plain sum, an overwrite, and a sum under a gain ramp. Each
 * first works out how many whole samples both strings share and returns on zero before asking for
 * writable data. Whatever out holds beyond the shorter length stays unchanged.
 */
#include "media/pcm_mix.h"

#include <cstring>

namespace {

// Copies the bytes because p need not be aligned for int16_t.
inline int16_t sample_at(const char* p, int i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

inline void put_sample(char* p, int i, int v) {
    if (v > pcm_mix_max) v = pcm_mix_max;
    if (v < pcm_mix_min) v = pcm_mix_min;
    int16_t s = (int16_t)v;
    std::memcpy(p + 2 * i, &s, 2);
}

int common_samples(const str& out, const str& in) {
    int n = out.length() < in.length() ? out.length() : in.length();
    // The division drops an odd last byte: lengths 321 and 400 give 160 samples.
    return n / 2;
}

}  // namespace

void pcm_add(str& out, const str& in) {
    int n = common_samples(out, in);
    if (n <= 0) return;
    const char* src = in.data();
    char* dst = out.writable_data();
    for (int i = 0; i < n; i++) put_sample(dst, i, sample_at(dst, i) + sample_at(src, i));
}

void pcm_copy(str& out, const str& in) {
    int n = common_samples(out, in);
    if (n <= 0) return;
    const char* src = in.data();
    char* dst = out.writable_data();
    std::memcpy(dst, src, 2 * n);
}

void pcm_add_moh(str& out, const str& in, moh_ramp& ramp) {
    int n = common_samples(out, in);
    if (n <= 0) return;
    // Without a ramp the gain is constant, so silence and full volume are settled here without
    // scaling each sample.
    if (ramp.step == 0) {
        if (ramp.gain <= 0) return;
        if (ramp.gain > 65535) {
            pcm_add(out, in);
            return;
        }
    }
    const char* src = in.data();
    char* dst = out.writable_data();
    for (int i = 0; i < n; i++) {
        int64_t gain = ramp.gain;
        // The product is 64 bits wide because gain times sample can exceed 32; at gain 32768 a
        // sample of 1001 adds 500 and -1001 adds -500.
        int scaled = gain > 65535 && ramp.step == 0 ? sample_at(src, i) : (int)((int64_t)sample_at(src, i) * gain / 65536);
        if (gain > 0) put_sample(dst, i, sample_at(dst, i) + scaled);
        if (ramp.step != 0) {
            int64_t next = (int64_t)ramp.gain + ramp.step;
            // Reaching the target exactly is not passing it: gain 0, step 100, target 200 goes to
            // 100, then 200, and the third sample computes 300, holds 200 and clears the step.
            bool passed = ramp.step > 0 ? next > ramp.target : next < ramp.target;
            if (passed) {
                ramp.gain = ramp.target;
                ramp.step = 0;
            } else {
                ramp.gain = (int32_t)next;
            }
        }
    }
}

str pcm_silence(int samples) { return samples > 0 ? str('\0', 2 * samples) : str(); }
