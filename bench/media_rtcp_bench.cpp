// RTCP reports of the legs, as a share of the media thread's time:
//   - one report interval of 512 legs whose peers asked for every XR block
//     (loss and duplicate RLE, receipt times, DLRR, statistics summary,
//     VoIP metrics), each with 250 packets of the interval (5 s of 20 ms
//     packets, two of them lost): statistics blocks, SR with report block,
//     SDES, XR, padding, and the datagram sent to a loopback socket. The
//     figure is the time of those 512 reports over the 5 s interval, goal
//     at most 1%;
//   - the per-packet statistics work of the receive path (jitter update and
//     the interval map) against a bare RTP receive of the same datagrams
//     from a loopback socket (read, header check, sequence and counters),
//     goal at most 1.2x (the path with statistics over the path without).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "core/ip.h"
#include "core/udp.h"
#include "media/rtcp_packets.h"
#include "media/rtcp_statistics.h"

namespace {

constexpr int legs = 512;
constexpr int packets_per_interval = 250;

struct bench_leg {
    rtcp_statistics stats;
    str local_ssrc;
    str remote_ssrc;
    str cname;
    uint32_t seq = 1000;
};

void fill_interval(bench_leg& leg) {
    for (int i = 0; i < packets_per_interval; i++) {
        uint32_t s = leg.seq++;
        if (i == 100 || i == 180) continue;   // two losses
        leg.stats.add_jitter_sample(s * 160, s * 160 + (i & 7));
        leg.stats.record_packet((int32_t)s, s * 160, s * 160 + (i & 7));
    }
}

str build_report(bench_leg& leg, timestamp now) {
    sender_report_fields f;
    f.local_ssrc = leg.local_ssrc;
    f.tx_packets = 250;
    f.tx_octets = 40000;
    f.remote_ssrc = leg.remote_ssrc;
    f.rx_packets = 248;
    f.rx_ext_seq = leg.seq;
    f.jitter = (uint32_t)leg.stats.jitter_ms();
    str sr = build_sender_report(f, now);
    str sdes = build_sdes_cname(leg.local_ssrc, leg.cname);
    leg.stats.build_voip_metrics_block(leg.remote_ssrc, -1, 20);
    leg.stats.build_statistics_summary_block(leg.remote_ssrc);
    str xr = leg.stats.build_xr_packet(leg.remote_ssrc, leg.local_ssrc, rtimestamp::now());
    str compound = pad_rtcp_packet(sr);
    compound += pad_rtcp_packet(sdes);
    compound += pad_rtcp_packet(xr);
    return compound;
}

void BM_reports_512_legs(benchmark::State& state) {
    std::vector<bench_leg> all(legs);
    for (int i = 0; i < legs; i++) {
        all[i].stats.parse_xr_attribute(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
        all[i].local_ssrc = str::format("L%c%c%c", 'a' + i % 26, 'a' + i / 26 % 26, 'x');
        all[i].remote_ssrc = str::format("R%c%c%c", 'a' + i % 26, 'a' + i / 26 % 26, 'x');
        all[i].cname = str("bench@example.com");
        all[i].cname += (char)0;
    }
    UDP sink, out;
    if (!sink.open(0, c_127_0_0_1, false) || !out.open(0, c_127_0_0_1, false)) {
        state.SkipWithError("no loopback socket");
        return;
    }
    out.set_destination(ip_address(c_127_0_0_1, sink.get_local_port()));
    char drain[2048];
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (bench_leg& leg : all) fill_interval(leg);
        // Drain what the last round sent so the socket buffer never fills.
        for (;;) {
            str data;
            ip_address from;
            sink.receive_from(data, from, drain, sizeof drain);
            if (data.empty()) break;
        }
        state.ResumeTiming();
        timestamp now = timestamp::now();
        for (bench_leg& leg : all) {
            str compound = build_report(leg, now);
            bytes += compound.length();
            out.send(compound);
        }
    }
    state.SetItemsProcessed(state.iterations() * legs);
    state.counters["bytes_per_report"] = (double)bytes / (double)(state.iterations() * legs);
}

// The media thread's receive work for one datagram without statistics: the
// read, the RTP header check, the extended sequence number and counters.
struct bare_receiver {
    uint32_t rx_packets = 0, rx_octets = 0, ext_seq = 0;
    bool receive(const str& p) {
        if (p.length() < 12 || (p.at(0) >> 6) != 2) return false;
        uint32_t seq = (p.at(2) << 8) | p.at(3);
        if (seq < (ext_seq & 0xffff) && (ext_seq & 0xffff) - seq > 0x8000) ext_seq += 0x10000;
        ext_seq = (ext_seq & 0xffff0000u) | seq;
        rx_packets++;
        rx_octets += (uint32_t)p.length();
        return true;
    }
};

void receive_path(benchmark::State& state, bool with_statistics) {
    UDP sink, out;
    if (!sink.open(0, c_127_0_0_1, false) || !out.open(0, c_127_0_0_1, false)) {
        state.SkipWithError("no loopback socket");
        return;
    }
    out.set_destination(ip_address(c_127_0_0_1, sink.get_local_port()));
    rtcp_statistics stats;
    stats.parse_xr_attribute(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
    bare_receiver rx;
    uint8_t packet[172] = {0x80, 0};
    for (int i = 12; i < 172; i++) packet[i] = (uint8_t)i;
    char buffer[2048];
    uint16_t seq = 0;
    uint32_t ts = 0;
    int in_interval = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 32; k++) {
            packet[2] = (uint8_t)(seq >> 8);
            packet[3] = (uint8_t)seq;
            packet[4] = (uint8_t)(ts >> 24);
            packet[5] = (uint8_t)(ts >> 16);
            packet[6] = (uint8_t)(ts >> 8);
            packet[7] = (uint8_t)ts;
            out.send_bytes(packet, sizeof packet);
            seq++;
            ts += 160;
        }
        state.ResumeTiming();
        for (int k = 0; k < 32; k++) {
            str data;
            ip_address from;
            sink.receive_from(data, from, buffer, sizeof buffer);
            if (!rx.receive(data)) continue;
            if (with_statistics) {
                uint32_t rtp_time = (data.at(4) << 24) | (data.at(5) << 16) | (data.at(6) << 8) | data.at(7);
                stats.add_jitter_sample(rtp_time, rx.ext_seq * 160);
                stats.record_packet((int32_t)rx.ext_seq, rtp_time, rx.ext_seq * 160);
            }
        }
        // Each report empties the interval map; freeing it is part of the
        // per-packet cost.
        if (with_statistics && (in_interval += 32) >= packets_per_interval) {
            stats.received.clear();
            in_interval = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * 32);
}

void BM_receive_without_statistics(benchmark::State& state) { receive_path(state, false); }
void BM_receive_with_statistics(benchmark::State& state) { receive_path(state, true); }

BENCHMARK(BM_reports_512_legs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_receive_without_statistics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_receive_with_statistics)->Unit(benchmark::kMicrosecond);

// Prints the two figures after the runs.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            double per_iteration = r.GetAdjustedRealTime();   // in the run's unit
            if (r.benchmark_name() == "BM_reports_512_legs")
                reports_ms = per_iteration;
            else if (r.benchmark_name() == "BM_receive_without_statistics")
                without_us = per_iteration;
            else if (r.benchmark_name() == "BM_receive_with_statistics")
                with_us = per_iteration;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (reports_ms > 0)
            std::printf("reports of 512 legs per 5 s interval: %.3f ms = %.3f%% of the media thread (goal <= 1%%)\n",
                        reports_ms, reports_ms / 5000.0 * 100.0);
        if (with_us > 0 && without_us > 0)
            std::printf("receive path with statistics / without: %.3fx (goal <= 1.2x)\n", with_us / without_us);
    }

private:
    double reports_ms = 0, without_us = 0, with_us = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
