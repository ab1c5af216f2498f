// The conference mixer's cost per member per 10 ms step against one PCMU
// decode plus encode of the same 10 ms, in the same run. A step offers
// every member's 160-byte piece (speech gate and queue) and mixes it (the
// shared sum, then each member's sum minus its own piece, clipped, into
// its media slot); the cost of a step divided by the members is set
// against codec_decode of an 80-byte PCMU payload plus codec_encode of its
// audio. Goal: at most 1x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "media/call_port.h"
#include "media/confmix.h"
#include "media/leg_media.h"
#include "media/media_slot.h"
#include "core/server_lock.h"
#include "rate_reporter.h"

namespace {

// 10 ms of a tone per member, each at its own frequency and level.
str member_piece(int member, int step) {
    str pcm;
    for (int i = 0; i < 80; i++) {
        int n = step * 80 + i;
        int16_t v = (int16_t)((3000 + 500 * (member % 7)) * std::sin(2 * M_PI * (300 + 40 * member) * n / 8000.0));
        pcm.append(&v, 2);
    }
    return pcm;
}

void BM_ConfmixStep(benchmark::State& state) {
    const int members = (int)state.range(0);
    register_codecs();
    srv_run_mutex.lock();
    std::vector<int> slots;
    for (int m = 0; m < members; m++)
        slots.push_back(allocate_call_port(str(("bench-" + std::to_string(m)).c_str()), str("t")));
    confmix mixer(1);
    for (int s : slots) mixer.add_member(s);
    std::vector<std::vector<str>> pieces(members);
    for (int m = 0; m < members; m++)
        for (int k = 0; k < 50; k++) pieces[m].push_back(member_piece(m, k));
    int k = 0;
    for (auto _ : state) {
        for (int m = 0; m < members; m++) mixer.add_samples(slots[m], pieces[m][k % 50]);
        mixer.mix_step();
        // The member legs' senders take what the step gave them.
        for (int s : slots) media_slot_clear(call_ports[s], s, media_slot_conference);
        k++;
    }
    for (int s : slots) mixer.remove_member(s);
    for (int s : slots) release_call_port(s);
    srv_run_mutex.unlock();
    state.counters["members"] = members;
}
BENCHMARK(BM_ConfmixStep)->Arg(3)->Arg(10)->Arg(50);

void BM_PcmuDecodeEncode10ms(benchmark::State& state) {
    register_codecs();
    codec_state encoder, decoder, out;
    str payload = codec_encode(encoder, codec_ulaw, member_piece(1, 0));
    for (auto _ : state) {
        str pcm = codec_decode(decoder, codec_ulaw, payload, true);
        str again = codec_encode(out, codec_ulaw, pcm);
        benchmark::DoNotOptimize(again);
    }
}
BENCHMARK(BM_PcmuDecodeEncode10ms);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cpu_time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double codec = rep.times.count("BM_PcmuDecodeEncode10ms") ? rep.times["BM_PcmuDecodeEncode10ms"] : 0;
    printf("\n");
    for (int members : {3, 10, 50}) {
        std::string name = "BM_ConfmixStep/" + std::to_string(members);
        if (!rep.times.count(name) || codec <= 0) continue;
        double per_member = rep.times[name] / members;
        printf("mixer, %d members: %.1f ns per member per 10 ms step = %.2fx one PCMU decode + encode (%.1f ns)"
               " (goal <= 1x)\n",
               members, per_member, per_member / codec, codec);
    }
    benchmark::Shutdown();
    return 0;
}
