// Encoding and decoding speed of the codecs, each against its peer in the
// same run: ffmpeg's libavcodec coders for G.711, G.722 and G.726 (the same
// audio duration per call, ffmpeg's G.722 at its native 16 kHz), libgsm and
// libbcg729 called directly for GSM and G.729A (our wrapper's overhead), and
// transcoded calls per core (both directions of a call every 20 ms). The
// wrapper's overhead over the libraries has a goal (at most 10 %); the
// ffmpeg ratios are reported.
#include <benchmark/benchmark.h>
#include <gsm.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "throughput_reporter.h"

namespace {

std::vector<int16_t> test_audio(int n) {
    std::vector<int16_t> v((size_t)n);
    for (int i = 0; i < n; i++)
        v[size_t(i)] = int16_t(7000 * std::sin(2 * M_PI * 440.0 * i / 8000) + 3000 * std::sin(2 * M_PI * 1230.0 * i / 8000));
    return v;
}

// One libavcodec encoder and decoder pair at a fixed block of samples.
struct av_pair {
    AVCodecContext* enc = nullptr;
    AVCodecContext* dec = nullptr;
    AVFrame* in = nullptr;
    AVFrame* out = nullptr;
    AVPacket* pkt = nullptr;
    int block = 0;
    bool ok = false;

    av_pair(AVCodecID id, int rate, int bit_rate, int block_samples) {
        const AVCodec* e = avcodec_find_encoder(id);
        const AVCodec* d = avcodec_find_decoder(id);
        if (!e || !d) return;
        enc = avcodec_alloc_context3(e);
        dec = avcodec_alloc_context3(d);
        for (AVCodecContext* c : {enc, dec}) {
            c->sample_rate = rate;
            c->sample_fmt = AV_SAMPLE_FMT_S16;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            av_channel_layout_copy(&c->ch_layout, &mono);
            c->bit_rate = bit_rate;
        }
        if (id == AV_CODEC_ID_ADPCM_G726LE) dec->bits_per_coded_sample = bit_rate / 8000;
        if (avcodec_open2(enc, e, nullptr) < 0 || avcodec_open2(dec, d, nullptr) < 0) return;
        block = enc->frame_size > 0 ? enc->frame_size : block_samples;
        in = av_frame_alloc();
        out = av_frame_alloc();
        pkt = av_packet_alloc();
        in->nb_samples = block;
        in->format = AV_SAMPLE_FMT_S16;
        in->sample_rate = rate;
        av_channel_layout_copy(&in->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(in, 0) < 0) return;
        std::vector<int16_t> a = test_audio(block);
        std::memcpy(in->data[0], a.data(), size_t(block) * 2);
        ok = true;
    }
    ~av_pair() {
        av_packet_free(&pkt);
        av_frame_free(&in);
        av_frame_free(&out);
        avcodec_free_context(&enc);
        avcodec_free_context(&dec);
    }
    // One block through the encoder and its packets through the decoder.
    bool run() {
        if (avcodec_send_frame(enc, in) < 0) return false;
        while (avcodec_receive_packet(enc, pkt) == 0) {
            if (avcodec_send_packet(dec, pkt) < 0) return false;
            av_packet_unref(pkt);
            while (avcodec_receive_frame(dec, out) == 0) benchmark::DoNotOptimize(out->data[0][0]);
        }
        return true;
    }
};

// Our codec_state on blocks of `samples` (8 kHz).
void run_ours(benchmark::State& state, int* codec, int samples) {
    register_codecs();
    codec_state st;
    str audio = str(test_audio(samples).data(), samples * 2);
    for (auto _ : state) {
        str payload = codec_encode(st, *codec, audio);
        str back = codec_decode(st, *codec, payload, true);
        benchmark::DoNotOptimize(back.length());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * samples * 2);
}

// ffmpeg's coder on blocks of the same duration; `rate` 16000 doubles the
// samples per block (G.722), throughput is counted in 8 kHz audio.
void run_ffmpeg(benchmark::State& state, AVCodecID id, int rate, int bit_rate, int samples_8k) {
    int scale = rate / 8000;
    av_pair p(id, rate, bit_rate, samples_8k * scale);
    if (!p.ok) {
        state.SkipWithError("ffmpeg coder not available");
        return;
    }
    for (auto _ : state)
        if (!p.run()) {
            state.SkipWithError("ffmpeg coder failed");
            return;
        }
    // Audio duration of a block, in bytes of 8 kHz linear audio.
    state.SetBytesProcessed(int64_t(state.iterations()) * (p.block / scale) * 2);
}

void BM_ulaw_ours(benchmark::State& s) { run_ours(s, &codec_ulaw, 160); }
void BM_ulaw_ffmpeg(benchmark::State& s) { run_ffmpeg(s, AV_CODEC_ID_PCM_MULAW, 8000, 64000, 160); }
void BM_alaw_ours(benchmark::State& s) { run_ours(s, &codec_alaw, 160); }
void BM_alaw_ffmpeg(benchmark::State& s) { run_ffmpeg(s, AV_CODEC_ID_PCM_ALAW, 8000, 64000, 160); }
void BM_g722_ours(benchmark::State& s) { run_ours(s, &codec_g722, 160); }
void BM_g722_ffmpeg(benchmark::State& s) { run_ffmpeg(s, AV_CODEC_ID_ADPCM_G722, 16000, 64000, 160); }
// ffmpeg's G.726 encoder takes whole blocks of its own frame size (2048
// samples at 32 kbit/s); ours runs on the same block.
void BM_g726_ours(benchmark::State& s) { run_ours(s, &codec_g726, 2048); }
void BM_g726_ffmpeg(benchmark::State& s) { run_ffmpeg(s, AV_CODEC_ID_ADPCM_G726LE, 8000, 32000, 2048); }
void BM_gsm_ours(benchmark::State& s) { run_ours(s, &codec_gsm, 160); }
void BM_g729_ours(benchmark::State& s) { run_ours(s, &codec_g729, 160); }

// libgsm alone: one 20 ms frame encoded and decoded.
void BM_gsm_libgsm(benchmark::State& state) {
    gsm enc = gsm_create(), dec = gsm_create();
    std::vector<int16_t> a = test_audio(160);
    gsm_frame frame;
    gsm_signal out[160];
    for (auto _ : state) {
        gsm_encode(enc, a.data(), frame);
        gsm_decode(dec, frame, out);
        benchmark::DoNotOptimize(out[0]);
    }
    gsm_destroy(enc);
    gsm_destroy(dec);
    state.SetBytesProcessed(int64_t(state.iterations()) * 320);
}

// libbcg729 alone: two 10 ms frames encoded and decoded.
void BM_g729_bcg729(benchmark::State& state) {
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    std::vector<int16_t> a = test_audio(160);
    uint8_t frame[10];
    uint8_t len = 0;
    int16_t out[80];
    for (auto _ : state) {
        for (int f = 0; f < 2; f++) {
            bcg729Encoder(enc, a.data() + 80 * f, frame, &len);
            bcg729Decoder(dec, frame, 10, 0, 0, 0, out);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    closeBcg729EncoderChannel(enc);
    closeBcg729DecoderChannel(dec);
    state.SetBytesProcessed(int64_t(state.iterations()) * 320);
}

// One transcoded call: every 20 ms each side's packet is decoded from its
// codec and encoded into the other's.
void run_transcode(benchmark::State& state, int* a, int* b) {
    register_codecs();
    codec_state leg_a, leg_b;
    codec_state feed_a, feed_b;
    str audio = str(test_audio(160).data(), 320);
    str from_a = codec_encode(feed_a, *a, audio);
    str from_b = codec_encode(feed_b, *b, audio);
    for (auto _ : state) {
        str to_b = codec_encode(leg_b, *b, codec_decode(leg_a, *a, from_a, true));
        str to_a = codec_encode(leg_a, *a, codec_decode(leg_b, *b, from_b, true));
        benchmark::DoNotOptimize(to_a.length() + to_b.length());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 320);
}
void BM_transcode_ulaw_g722(benchmark::State& s) { run_transcode(s, &codec_ulaw, &codec_g722); }
void BM_transcode_ulaw_g729(benchmark::State& s) { run_transcode(s, &codec_ulaw, &codec_g729); }

BENCHMARK(BM_ulaw_ours);
BENCHMARK(BM_ulaw_ffmpeg);
BENCHMARK(BM_alaw_ours);
BENCHMARK(BM_alaw_ffmpeg);
BENCHMARK(BM_g722_ours);
BENCHMARK(BM_g722_ffmpeg);
BENCHMARK(BM_g726_ours);
BENCHMARK(BM_g726_ffmpeg);
BENCHMARK(BM_gsm_ours);
BENCHMARK(BM_gsm_libgsm);
BENCHMARK(BM_g729_ours);
BENCHMARK(BM_g729_bcg729);
BENCHMARK(BM_transcode_ulaw_g722);
BENCHMARK(BM_transcode_ulaw_g729);

void print_ratio(const ratio_reporter& r, const char* label, const std::string& ours, const std::string& peer,
                 const char* peer_name, double goal) {
    // The median of the repetitions when there are several.
    auto pick = [&](const std::string& name) {
        auto m = r.bytes_per_second.find(name + "_median");
        return m != r.bytes_per_second.end() ? m : r.bytes_per_second.find(name);
    };
    auto a = pick(ours), b = pick(peer);
    if (a == r.bytes_per_second.end() || b == r.bytes_per_second.end() || b->second <= 0) {
        printf("%s: no ratio (not measured)\n", label);
        return;
    }
    double ratio = a->second / b->second;
    if (goal <= 0) printf("%s: %.2fx of %s\n", label, ratio, peer_name);
    else printf("%s: %.2fx of %s (goal %.2fx) %s\n", label, ratio, peer_name, goal, ratio >= goal ? "ok" : "BELOW GOAL");
}

// 20 ms of both directions per iteration: calls a core carries in real time.
void print_calls(const ratio_reporter& r, const char* label, const std::string& name) {
    auto a = r.bytes_per_second.find(name + "_median");
    if (a == r.bytes_per_second.end()) a = r.bytes_per_second.find(name);
    if (a == r.bytes_per_second.end()) {
        printf("%s: not measured\n", label);
        return;
    }
    printf("%s: %.0f transcoded calls per core (both directions)\n", label, a->second / 320 / 50);
}

}  // namespace

int main(int argc, char** argv) {
    // Five repetitions and their median unless told otherwise: on a busy
    // machine single runs of the pairs swing by a tenth or more.
    std::vector<char*> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) repetitions_given = true;
    static char reps[] = "--benchmark_repetitions=5", aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!repetitions_given) {
        args.push_back(reps);
        args.push_back(aggregates);
    }
    int n = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nEncode+decode of the same audio, ours against the peer:\n");
    print_ratio(reporter, "G.711 mu-law", "BM_ulaw_ours", "BM_ulaw_ffmpeg", "ffmpeg", 0);
    print_ratio(reporter, "G.711 A-law", "BM_alaw_ours", "BM_alaw_ffmpeg", "ffmpeg", 0);
    print_ratio(reporter, "G.722", "BM_g722_ours", "BM_g722_ffmpeg", "ffmpeg (16 kHz)", 0);
    print_ratio(reporter, "G.726-32", "BM_g726_ours", "BM_g726_ffmpeg", "ffmpeg", 0);
    print_ratio(reporter, "GSM 06.10", "BM_gsm_ours", "BM_gsm_libgsm", "libgsm direct", 0.9);
    print_ratio(reporter, "G.729A", "BM_g729_ours", "BM_g729_bcg729", "libbcg729 direct", 0.9);
    print_calls(reporter, "G.711 <-> G.722", "BM_transcode_ulaw_g722");
    print_calls(reporter, "G.711 <-> G.729A", "BM_transcode_ulaw_g729");
    benchmark::Shutdown();
    return 0;
}
