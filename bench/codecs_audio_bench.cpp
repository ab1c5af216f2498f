// Audio file benchmarks, each against its peer in the same run:
//   one 20 ms frame (320 bytes) of a cached prompt through wav_reader::read
//     vs a plain memcpy of the same 320 bytes out of memory
//   one 10 ms tick of 512 readers of one prompt (160 bytes each), printed as
//     the share of the media thread's 10 ms it takes
//   one 10 ms tick of 512 listeners of one music-on-hold stream
// The prompt is put into the WAV cache directly; no file is read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/audio_source.h"
#include "codecs/moh_rtp.h"
#include "codecs/wav_cache.h"
#include "codecs/wav_format.h"
#include "codecs/wav_reader.h"
#include "core/ip.h"
#include "rate_reporter.h"

namespace {

const str prompt_name("audio_en/bench_prompt.wav");
constexpr int prompt_bytes = 60 * 16000;  // one minute of 16-bit audio

void cache_prompt() {
    static bool done = false;
    if (done) return;
    done = true;
    str data('\0', prompt_bytes);
    char* p = data.writable_data();
    for (int i = 0; i < prompt_bytes; i++) p[i] = char(i * 7);
    str file = wav_recording_header(wav_pcm);
    char* h = file.writable_data();
    put_le32(h + 4, (uint32_t)(prompt_bytes + 36));
    put_le32(h + 40, (uint32_t)prompt_bytes);
    file += data;
    mutex_holder lock(audio_mutex);
    wav_cache_entry& e = wav_cache[prompt_name];
    e.keep = true;
    e.data = file;
}

wav_reader loaded_reader() {
    wav_reader r;
    r.open(prompt_name, true);
    r.read(160);
    r.rewind();
    return r;
}

void BM_CachedPromptFrame(benchmark::State& state) {
    cache_prompt();
    wav_reader r = loaded_reader();
    for (auto _ : state) {
        str frame = r.read(320);
        if (frame.empty()) {
            r.rewind();
            frame = r.read(320);
        }
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_CachedPromptFrame);

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<char> source(prompt_bytes, 'x');
    char frame[320];
    size_t at = 0;
    for (auto _ : state) {
        memcpy(frame, source.data() + at, sizeof frame);
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
        at += sizeof frame;
        if (at + sizeof frame > source.size()) at = 0;
    }
}
BENCHMARK(BM_MemcpyFrame);

void BM_Tick512PromptReaders(benchmark::State& state) {
    cache_prompt();
    std::vector<wav_reader> readers(512);
    for (wav_reader& r : readers) r = loaded_reader();
    for (auto _ : state) {
        for (wav_reader& r : readers) {
            str piece = r.read(160);
            if (piece.empty()) r.rewind();
            benchmark::DoNotOptimize(piece);
        }
    }
}
BENCHMARK(BM_Tick512PromptReaders);

void BM_Tick512MohListeners(benchmark::State& state) {
    system_ipv4 = system_ipv6 = false;  // the ring alone, no socket
    std::vector<audio_source> listeners(512);
    for (audio_source& l : listeners) l.set(str("rtp:6100"));
    moh_rtp& stream = moh_rtps[6100];
    std::string packet(12 + 80, '\x55');
    packet[0] = char(0x80);
    packet[1] = 0;
    str datagram(packet.data(), (int)packet.size());
    for (auto _ : state) {
        stream.receive(datagram);  // the sender's 10 ms
        for (audio_source& l : listeners) {
            str piece = l.read(160);
            benchmark::DoNotOptimize(piece);
        }
    }
}
BENCHMARK(BM_Tick512MohListeners);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cpu_time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto t = [&](const char* n) { return rep.times.count(n) ? rep.times[n] : 0.0; };
    printf("\n");
    if (t("BM_CachedPromptFrame") > 0 && t("BM_MemcpyFrame") > 0)
        printf("20 ms frame of a cached prompt: %.0f ns, memcpy %.1f ns: %.1fx the memcpy\n", t("BM_CachedPromptFrame"),
               t("BM_MemcpyFrame"), t("BM_CachedPromptFrame") / t("BM_MemcpyFrame"));
    if (t("BM_Tick512PromptReaders") > 0)
        printf("512 readers of one prompt: %.1f us per 10 ms tick = %.2f%% of the media thread\n",
               t("BM_Tick512PromptReaders") / 1000, t("BM_Tick512PromptReaders") / 1e7 * 100);
    if (t("BM_Tick512MohListeners") > 0)
        printf("512 listeners of one music-on-hold stream: %.1f us per 10 ms tick = %.2f%% of the media thread\n",
               t("BM_Tick512MohListeners") / 1000, t("BM_Tick512MohListeners") / 1e7 * 100);
    benchmark::Shutdown();
    return 0;
}
