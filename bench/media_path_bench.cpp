// Cost of the legs' media path per 20 ms frame when it transcodes, against
// the raw codec work of the same frame in the same run: a PCMU packet
// received by leg A, relayed into leg B's media slot, and B's packet
// interval (mixer decode, encode in B's codec, header) — against
// codec_decode of the PCMU payload plus codec_encode of its audio. Goal:
// the path costs at most 1.5 times the raw codec work. The kernel's send is
// left out of both (B has a destination but no socket to send on), so the
// ratio shows what the path adds to the codecs.
//
// Also prints the legs per core that the path allows (one direction of a
// call per leg, 50 frames a second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "core/ip.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_media.h"
#include "media/rtp_frames.h"

namespace {

str ulaw_frame() {
    codec_state s;
    str pcm;
    for (int i = 0; i < 160; i++) {
        int16_t v = (int16_t)(8000 * std::sin(2 * M_PI * 1000.0 * i / 8000));
        pcm.append(&v, 2);
    }
    return codec_encode(s, codec_ulaw, pcm);
}

int target_codec(int which) { return which == 0 ? codec_g722 : codec_g729; }
int target_payload(int which) { return which == 0 ? 9 : 18; }

void BM_raw_codecs(benchmark::State& state) {
    register_codecs();
    int codec = target_codec((int)state.range(0));
    codec_state dec, enc;
    str payload = ulaw_frame();
    for (auto _ : state) {
        str pcm = codec_decode(dec, codec_ulaw, payload, true);
        str out = codec_encode(enc, codec, pcm);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_media_path(benchmark::State& state) {
    register_codecs();
    int which = (int)state.range(0);
    for (call_port& leg : call_ports)
        if (!leg.is_free()) leg.reset();
    call_port_map.clear();
    int a_slot = allocate_call_port(str("bench-a"), str("ta"));
    int b_slot = allocate_call_port(str("bench-b"), str("tb"));
    call_port& a = call_ports[a_slot];
    call_port& b = call_ports[b_slot];
    a.init(str("bench-a"));
    b.init(str("bench-b"));
    a.rx_codecs.clear();
    a.rx_codecs.add(0, codec_ulaw);
    b.rx_codecs.clear();
    b.rx_codecs.add(target_payload(which), target_codec(which));
    b.send_codec = target_codec(which);
    a.rtp_destinations.insert(b_slot);
    b.claim_media_slot(a_slot, 0);
    b.rtp_destination = ip_address(parse_ip_address(str("127.0.0.1")), 9);
    b.use_ipv4 = b.use_ipv6 = 0;
    b.local_key = str();
    a.remote_key = str();
    str payload = ulaw_frame();
    str ssrc("\x01\x02\x03\x04");
    uint16_t seq = 1;
    uint32_t ts = 0;
    rtimestamp now = rtimestamp::now();
    ip_address source(parse_ip_address(str("127.0.0.1")), 40000);
    for (auto _ : state) {
        str packet = build_rtp_header(false, 0, seq++, ts, ssrc);
        packet += payload;
        ts += 160;
        now += rtimestamp::from_ms(20);
        a.receive_rtp(packet, source, now, 0);
        b.send_next_packet();
    }
    state.SetItemsProcessed(state.iterations());
    if (b.tx_packets == 0) state.SkipWithError("leg B sent nothing");
    release_call_port(a_slot);
    release_call_port(b_slot);
}

BENCHMARK(BM_raw_codecs)->Arg(0)->Arg(1);
BENCHMARK(BM_media_path)->Arg(0)->Arg(1);

class items_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> items_per_second;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && !r.error_occurred) items_per_second[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_pair(items_reporter& r, const char* label, const std::string& arg) {
    auto raw = r.items_per_second.find("BM_raw_codecs/" + arg);
    auto path = r.items_per_second.find("BM_media_path/" + arg);
    if (raw == r.items_per_second.end() || path == r.items_per_second.end()) {
        printf("%s: not measured\n", label);
        return;
    }
    double ratio = raw->second / path->second;   // cost of the path over the raw codecs
    printf("%s: media path %.2fx the raw codec work per frame (goal <= 1.5x), %.0f legs per core\n", label, ratio,
           path->second / 50);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    items_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nPer 20 ms frame, PCMU in, transcoded out:\n");
    print_pair(reporter, "PCMU -> G.722", "0");
    print_pair(reporter, "PCMU -> G.729", "1");
    benchmark::Shutdown();
    return 0;
}
