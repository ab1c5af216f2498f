// The in-band DTMF detector and the call-progress tone detector of 512 legs
// against real time: every iteration feeds 20 ms of received audio (one
// packet) to the detectors of all 512 legs, so the CPU time an iteration
// takes, divided by 20 ms, is the share of one core that detection costs
// with every leg detecting at once (CPU time, so that a loaded machine does
// not count other programs' time). Goal: at most 0.1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "media/dtmf.h"
#include "media/tone_detector.h"
#include "rate_reporter.h"

namespace {

constexpr int legs = 512;
constexpr double packet_ns = 20e6;   // 20 ms of audio per iteration

// 20 ms packets of speech-like audio with a digit now and then: a second of
// varying tones, cut into 50 packets.
std::vector<str> packets() {
    std::vector<str> out;
    for (int p = 0; p < 50; p++) {
        str s('\0', 320);
        char* w = s.writable_data();
        for (int i = 0; i < 160; i++) {
            int n = p * 160 + i;
            double v = 6000 * std::sin(2 * M_PI * (300 + 7 * p) * n / 8000.0) +
                       (p % 10 < 4 ? 5000 * std::sin(2 * M_PI * 770 * n / 8000.0) +
                                         5000 * std::sin(2 * M_PI * 1336 * n / 8000.0)
                                   : 2000 * std::sin(2 * M_PI * 2100 * n / 8000.0));
            int x = (int)v;
            w[2 * i] = (char)(x & 0xff);
            w[2 * i + 1] = (char)((x >> 8) & 0xff);
        }
        out.push_back(s);
    }
    return out;
}

void BM_Dtmf512Legs(benchmark::State& state) {
    dtmf_detector::set_kept_gain(512);
    std::vector<dtmf_detector> d(legs);
    std::vector<str> audio = packets();
    size_t k = 0;
    for (auto _ : state) {
        const str& pcm = audio[k++ % audio.size()];
        for (dtmf_detector& one : d) {
            one.feed(pcm);
            str heard = one.take_accepted();
            benchmark::DoNotOptimize(heard);
        }
    }
}
BENCHMARK(BM_Dtmf512Legs);

void BM_Tone512Legs(benchmark::State& state) {
    tone_detector::set_kept_gain(256);
    std::vector<tone_detector> d(legs);
    std::vector<str> audio = packets();
    size_t k = 0;
    for (auto _ : state) {
        const str& pcm = audio[k++ % audio.size()];
        for (tone_detector& one : d) {
            one.feed(pcm);
            one.hangup_tone = 0;   // keep every detector working
        }
    }
}
BENCHMARK(BM_Tone512Legs);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cpu_time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double dtmf = rep.times.count("BM_Dtmf512Legs") ? rep.times["BM_Dtmf512Legs"] : 0;
    double tone = rep.times.count("BM_Tone512Legs") ? rep.times["BM_Tone512Legs"] : 0;
    printf("\n");
    printf("DTMF detector, 512 legs: %.1f us per 20 ms = %.4f of one core\n", dtmf / 1000, dtmf / packet_ns);
    printf("tone detector, 512 legs: %.1f us per 20 ms = %.4f of one core\n", tone / 1000, tone / packet_ns);
    printf("both detectors, 512 legs: %.4f of one core against real time (goal <= 0.1)\n", (dtmf + tone) / packet_ns);
    benchmark::Shutdown();
    return 0;
}
