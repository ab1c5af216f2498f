// Offer/answer cycles of a leg against parsing and printing the same two
// descriptions alone: how much the negotiation (codec choice, keys,
// rtcp-xr, media lines) costs on top of the SDP reader and printer.
//
// ratio = (parse + print time) / (cycle time); the goal is at least 0.5x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/sdp_negotiation.h"

namespace {

// Six codecs, telephone-event, a crypto line, rtcp-xr, ptime.
const char* const offer_text =
    "v=0\r\n"
    "o=peer 2890844526 2890844526 IN IP4 192.0.2.10\r\n"
    "s=call\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/SAVP 9 0 8 18 3 2 101\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:3 GSM/8000\r\n"
    "a=rtpmap:2 G726-32/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=ptime:20\r\n"
    "a=rtcp:49171\r\n"
    "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n"
    "a=sendrecv\r\n";

// Fills slot 0 of call_ports on the first call and returns the same leg afterwards, so both
// benchmarks share it and whatever the last negotiation left in it. The fields are set directly,
// without allocate_call_port or init.
call_port& prepared_leg() {
    static bool once = false;
    call_port& leg = call_ports[0];
    if (!once) {
        once = true;
        register_codecs();
        load_codec_preference();
        leg.index = 0;
        leg.call_id = "bench@pbx";
        // The local description needs a media line before the first negotiation; it is added
        // inside the once block, so repeated calls don't pile up further lines.
        m_line m;
        m.media_type = "audio";
        m.port = "50000";
        m.protocol = "RTP/AVP";
        m.direction = "a=sendrecv";
        leg.local_sdp.media.push_back(m);
        leg.codec_preference = local_codec_maping.preference;
        leg.rtcp_xr_flags[3] = 1;
        leg.rtcp_xr_flags[5] = 1;
        leg.crypto_tag = 1;
        leg.crypto_suite = "AES_CM_128_HMAC_SHA1_32";
        leg.media_profile = "RTP/AVP";
    }
    return leg;
}

// The answer text the cycle prints, parsed once for the peer benchmark.
str answer_text() {
    // Runs one negotiation on the shared leg and prints the result. The key and state it leaves
    // behind do no harm, since each timed cycle sets both again.
    call_port& leg = prepared_leg();
    leg.local_key = random_bytes(30);
    leg.sdp_state = sdp_none;
    leg.apply_remote_sdp(sdp(str(offer_text)), true);
    update_codecs(leg);
    leg.write_media_lines();
    return leg.local_sdp.print(true);
}

// One pass parses the offer, negotiates, and prints the answer. The key is drawn once before the
// loop, so random number generation stays out of the timing.
void offer_answer_cycle(benchmark::State& state) {
    call_port& leg = prepared_leg();
    str offer(offer_text);
    str key = random_bytes(30);
    for (auto _ : state) {
        leg.local_key = key;
        // Without this reset, every pass after the first would start from the state the previous
        // answer left.
        leg.sdp_state = sdp_none;
        leg.apply_remote_sdp(sdp(offer), true);
        update_codecs(leg);
        leg.write_media_lines();
        leg.apply_sent_answer();
        str out = leg.local_sdp.print(true);
        benchmark::DoNotOptimize(out);
    }
}

// The answer is produced before the loop, so no negotiation is timed here; each pass parses and
// prints both texts.
void parse_and_print_alone(benchmark::State& state) {
    str offer(offer_text);
    str answer = answer_text();
    for (auto _ : state) {
        sdp in(offer);
        str a = in.print(true);
        sdp out(answer);
        str b = out.print(true);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

BENCHMARK(offer_answer_cycle);
BENCHMARK(parse_and_print_alone);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            // With repetitions the library reports the single runs first and then the aggregates,
            // so the median overwrites the last single run, while mean and deviation are skipped.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            // CPU time per iteration, in nanoseconds because neither benchmark sets another unit;
            // main's 1e9 / ns relies on that.
            ns[r.run_name.function_name] = r.GetAdjustedCPUTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Must come before the benchmarks run, as prepared_leg loads the codec preference only once.
    set_setting_raw(s_codec_preference, str("0 8 9 18 2 3"));
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* ours = "offer_answer_cycle";
    const char* peer = "parse_and_print_alone";
    // A filter on the command line can leave one out, and operator[] would then insert 0 as its
    // time. Example: 20000 ns a cycle against 15000 ns gives 0.75x, at 50000 cycles a second.
    if (reporter.ns.count(ours) && reporter.ns.count(peer))
        printf("ratio offer/answer cycle vs parse+print of both descriptions: %.2fx (%.0f vs %.0f per second)\n",
               reporter.ns[peer] / reporter.ns[ours], 1e9 / reporter.ns[ours], 1e9 / reporter.ns[peer]);
    benchmark::Shutdown();
    return 0;
}
