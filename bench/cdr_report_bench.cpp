// The history of the domain call report over 100 000 cdrt rows of the last
// day (collect_cdr_report_rows and the table rows of cdr_report_history:
// the window walk, the party and time formatting, HTML escaping) against
// its floor: a bare descending walk over the same rows reading the same
// eight cells. Printed after the table: both rates and the time ratio
// (report / bare walk); goal at most 3x.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_tables.h"
#include "core/time.h"
#include "messaging/maintenance_mail.h"
#include "rate_reporter.h"

namespace {

const int count = 100000;
const uint64_t now = 1765000000;   // a whole hour plus some minutes below
const uint64_t window_start = (now - now % 3600) - 86400;

timestamp fixed_now() { return timestamp(now * 1000); }
void no_pause() {}

void build_rows() {
    static bool built = false;
    if (built) return;
    built = true;
    reset_tables();
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("example.com"), false, false);
    // Spread evenly over the report window, oldest first.
    for (int i = 0; i < count; i++) {
        int r = cdrt.create_row(false);
        uint64_t s = window_start + (uint64_t)i * 86400 / count;
        cdrt.set(r, str("s"), str::format("%u.%d", (unsigned)s, i % 1000), false, false);
        if (i % 4) cdrt.set(r, str("c"), str::format("%u.0", (unsigned)(s + 3)), false, false);
        cdrt.set(r, str("e"), str::format("%u.500", (unsigned)(s + 3 + i % 4000)), false, false);
        cdrt.set(r, str("o"), str(i % 2 ? "out" : "in"), false, false);
        cdrt.set(r, str("f"), str::format("\"Caller %d\" <sip:%d@example.com>", i, 4000 + i % 100), false, false);
        cdrt.set(r, str("t"), str::format("<sip:+1555%07d@carrier.net;user=phone>", i), false, false);
        cdrt.set(r, str("r"), str("carrier"), false, false);
        cdrt.set(r, str("l"), str("L1"), false, false);
        cdrt.set(r, str("u"), str("41"), false, false);
        cdrt.set(r, str("i"), str("1"), false, false);
        cdrt.set(r, str("d"), str::format("%d", d), false, false);
    }
    set_report_clock(fixed_now, no_pause);
}

void BM_report_history(benchmark::State& st) {
    build_rows();
    size_t length = 0;
    for (auto _ : st) {
        int calls = 0;
        int64_t total = 0;
        str history = cdr_report_history(0, 1, now, calls, total, count);
        length += history.length();
        if (calls != count) st.SkipWithError("rows missing from the window");
    }
    if (length == 0) st.SkipWithError("empty history");
    st.SetItemsProcessed(st.iterations() * count);
}
BENCHMARK(BM_report_history)->Unit(benchmark::kMillisecond);

void BM_bare_walk(benchmark::State& st) {
    build_rows();
    const str cells[] = {str("s"), str("c"), str("e"), str("o"), str("f"), str("t"), str("r"), str("l"), str("u")};
    for (auto _ : st) {
        size_t total = 0;
        for (int row = cdrt.last_row_id(); row > 0; row = cdrt.prev_row_id(row))
            for (const str& c : cells) total += cdrt.get(row, c).length();
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations() * count);
}
BENCHMARK(BM_bare_walk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double ours = rep.rate["BM_report_history"], peer = rep.rate["BM_bare_walk"];
    printf("\n%-58s %10.0f /s\n", "domain report history, rows", ours);
    printf("%-58s %10.0f /s\n", "bare descending walk, rows", peer);
    if (ours > 0) printf("%-58s %10.2fx (goal <= 3x)\n", "time ratio (report / bare walk)", peer / ours);
    benchmark::Shutdown();
    return 0;
}
