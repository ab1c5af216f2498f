// The send interval of 256 legs in T.38 against 256 legs sending PCMU, in
// one run: each iteration is one 20 ms interval of all legs.
//   BM_t38_interval   t38_send_interval on every leg (the UDPTL packet of
//                     the interval built or repeated, sent on the leg's
//                     UDPTL socket)
//   BM_pcmu_interval  on every leg: 20 ms of audio encoded to PCMU with the
//                     leg's codec state, the RTP header, sent on the leg's
//                     RTP socket (the least a sending leg does per packet)
// Both send to one loopback sink. Printed: the media thread's CPU share for
// one interval of all legs (time per iteration / 20 ms) and the ratio.
// Goal: T.38 at most 1.5x the PCMU share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "codecs/codec_start.h"
#include "core/ip.h"
#include "core/udp.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/rtp_frames.h"
#include "media/t38_send.h"
#include "sip/sdp.h"

namespace {

const int legs = 256;
UDP sink;
bool ready = false;

void prepare() {
    if (ready) return;
    ready = true;
    init_codecs();
    system_ipv6 = false;
    sink.open(0, c_127_0_0_1, true);
    ip_address to(c_127_0_0_1, sink.get_local_port());
    for (int i = 0; i < legs; i++) {
        str id = str::format("bench-%d@pbx", i);
        int slot = allocate_call_port(id, str("tag"));
        call_port& leg = call_ports[slot];
        leg.init(id);
        leg.local_party = sip_address(str("<sip:100@pbx.test>"));
        leg.allocate_t38_port();
        leg.t38_remote = to;
        leg.set_t38_destinations();
        leg.rtp_socket4.set_destination(to);
    }
}

void BM_t38_interval(benchmark::State& st) {
    prepare();
    for (auto _ : st)
        for (int i = 0; i < legs; i++) t38_send_interval(call_ports[i]);
    st.SetItemsProcessed(st.iterations() * legs);
}
BENCHMARK(BM_t38_interval);

void BM_pcmu_interval(benchmark::State& st) {
    prepare();
    std::string pcm(320, '\0');
    for (int i = 0; i < 160; i++) {
        int16_t v = (int16_t)((i % 40) * 400 - 8000);
        pcm[2 * i] = (char)(v & 0xFF);
        pcm[2 * i + 1] = (char)((v >> 8) & 0xFF);
    }
    str samples = str::from(pcm);
    for (auto _ : st)
        for (int i = 0; i < legs; i++) {
            call_port& leg = call_ports[i];
            str payload = codec_encode(leg.tx_codec_state, codec_ulaw, samples);
            str packet = build_rtp_header(false, 0, (uint16_t)leg.tx_seq++, leg.tx_timestamp, leg.local_ssrc);
            leg.tx_timestamp += 160;
            packet += payload;
            leg.rtp_socket4.send(packet);
        }
    st.SetItemsProcessed(st.iterations() * legs);
}
BENCHMARK(BM_pcmu_interval);

class time_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred) ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double t38 = rep.ns["BM_t38_interval"], pcmu = rep.ns["BM_pcmu_interval"];
    const double interval_ns = 20e6;
    printf("\n%-58s %8.2f %%\n", "media thread share, 256 legs in T.38 every 20 ms", 100 * t38 / interval_ns);
    printf("%-58s %8.2f %%\n", "media thread share, 256 legs sending PCMU every 20 ms", 100 * pcmu / interval_ns);
    if (pcmu > 0) printf("%-58s %8.2fx (goal <= 1.5x)\n", "ratio T.38 / PCMU", t38 / pcmu);
    benchmark::Shutdown();
    return 0;
}
