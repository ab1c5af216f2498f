// Sample arithmetic of the leg mixer on 16-bit linear PCM held in str
// (host byte order, two bytes a sample). Every operation works on the
// shorter of its two inputs and writes into its first argument.
//
// Plain functions without state; any thread.
#pragma once

#include <cstdint>

#include "core/str.h"

// Sums are clipped to this range; the lower bound is -32767, so a sum never
// becomes the one value whose negation overflows.
constexpr int pcm_mix_max = 32767;
constexpr int pcm_mix_min = -32767;

// out += in, sample by sample, clipped.
void pcm_add(str& out, const str& in);
// out = in over the shorter length.
void pcm_copy(str& out, const str& in);

// The music-on-hold gain ramp of one leg: gain in units of 1/65536, a step
// added per sample while it is not 0, and the target at which the ramp
// stops.
struct moh_ramp {
    int32_t gain = 0;
    int32_t step = 0;
    int32_t target = 0;
};
// out += in scaled by the ramp (see the leg mixer): unscaled above 65535
// without a ramp, nothing at a gain of 0 or less, otherwise each sample
// times the gain before its step, divided by 65536 toward zero; the ramp
// advances per sample and stops at its target. Clipped like pcm_add.
void pcm_add_moh(str& out, const str& in, moh_ramp& ramp);

// n samples of silence (2 n zero bytes).
str pcm_silence(int samples);
