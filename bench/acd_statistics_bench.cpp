// The daily statistics of an agent group over 10,000 call records of one
// day (answered and unanswered, four agents, all_agents listing them),
// against a bare scan of the same rows, newest first through the queue's
// index, reading the cells every record time needs (s, di, dr, dt, dh).
// Goal: the statistics cost at most 2x the bare scan. The ratio is printed
// at the end (statistics time / scan time; the medians with
// --benchmark_repetitions). The statistics are asked for without call rows,
// as the queue's page and the web client ask for them; the report mail's
// form with call rows is measured too, for information.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/schema.h"
#include "config/table.h"
#include "core/time.h"
#include "groups/acd_statistics.h"
#include "rate_reporter.h"

namespace {

const int records = 10000;
int queue = 0;
uint64_t day_start_s = 0;

void build() {
    static bool built = false;
    if (built) return;
    built = true;
    std::string tmpl = "/tmp/acd-statistics-bench.XXXXXX";
    if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0) perror("scratch directory");
    for (const table_def& d : table_defs) register_columns(d);
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    auto account = [&](const char* type, const char* name) {
        table& records_of_type = table_by_name(str(type));
        int record = records_of_type.create_row(false);
        int u = users.create_row(false);
        users.set(u, str("type"), str(type), false, false);
        users.set(u, str("id"), str::format("%d", record), false, false);
        users.set(u, str("domain"), str::format("%d", domain), false, false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("domain"), str::format("%d", domain), false, false);
        user_alias.set(a, str("name"), str(name), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
        return u;
    };
    queue = account("acds", "800");
    int agents[4];
    for (int i = 0; i < 4; i++) agents[i] = account("extensions", str::format("20%d", i).c_str());
    acds.set(users.get(queue, str("id")).to_int(), str("all_agents"), str("200 201 202 203"), false, false);
    // An older day's record comes first, as in a running system (the scan
    // reads it and stops).
    int old = cdri.create_row(false);
    cdri.set(old, str("u"), str::format("%d", queue), false, false);
    cdri.set(old, str("s"), str("1000.0"), false, false);
    // The records of today so far, one every few seconds from midnight.
    uint64_t now = timestamp::now().to_seconds();
    day_start_s = now - now % 86400;
    const char* reasons[] = {"rw", "rr", "hw", "hr", "user", "soap"};
    for (int i = 0; i < records; i++) {
        int r = cdri.create_row(false);
        uint64_t s = day_start_s + (now - day_start_s) * (uint64_t)i / records;
        cdri.set(r, str("u"), str::format("%d", queue), false, false);
        cdri.set(r, str("s"), str::format("%d.%d", (long long)s, i % 1000), false, false);
        cdri.set(r, str("di"), str::format("%d", 1000 + i % 5000), false, false);
        cdri.set(r, str("dr"), str::format("%d", i % 3000), false, false);
        cdri.set(r, str("f"), str("\"Caller\" <sip:5551234@carrier.example>"), false, false);
        cdri.set(r, str("t"), str("<sip:800@pbx.example>"), false, false);
        if (i % 3 == 0) {
            cdri.set(r, str("r"), str(reasons[i % 6]), false, false);
        } else {
            cdri.set(r, str("e"), str::format("%d", agents[i % 4]), false, false);
            cdri.set(r, str("dt"), str::format("%d", 20000 + i % 90000), false, false);
            cdri.set(r, str("dh"), str::format("%d", i % 7 ? 0 : 4000), false, false);
        }
    }
}

void BM_acd_compute_statistics(benchmark::State& st) {
    build();
    str counted;
    for (auto _ : st) {
        email_variables v;
        acd_compute_statistics(queue, v, false, st.range(0) != 0);
        counted = v[str("total_calls")];
        benchmark::DoNotOptimize(v);
    }
    st.SetItemsProcessed(st.iterations() * records);
    if (counted != str::format("%d", records)) st.SkipWithError("the statistics did not count every record");
}
BENCHMARK(BM_acd_compute_statistics)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_bare_scan(benchmark::State& st) {
    build();
    const str c_u("u"), c_s("s"), c_di("di"), c_dr("dr"), c_dt("dt"), c_dh("dh");
    str key = str::format("%d", queue);
    for (auto _ : st) {
        size_t total = 0;
        int n = 0;
        for (int row = cdri.find_last(c_u, key); row != 0 && n < records; row = cdri.find_prev_same(row, c_u), n++) {
            total += cdri.get(row, c_s).length();
            total += cdri.get(row, c_di).length();
            total += cdri.get(row, c_dr).length();
            total += cdri.get(row, c_dt).length();
            total += cdri.get(row, c_dh).length();
        }
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations() * records);
}
BENCHMARK(BM_bare_scan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto rate = [&](const char* name) { return median_rate(rep, name); };
    double stats = rate("BM_acd_compute_statistics/0"), rows = rate("BM_acd_compute_statistics/1"),
           bare = rate("BM_bare_scan");
    printf("\n%-58s %10.0f rows/s\n", "acd_compute_statistics (10,000 records of one day)", stats);
    printf("%-58s %10.0f rows/s\n", "the same with the call rows of the report mail", rows);
    printf("%-58s %10.0f rows/s\n", "bare scan reading s, di, dr, dt, dh", bare);
    if (stats > 0) printf("%-58s %10.2fx (goal <= 2x)\n", "cost ratio (statistics time / scan time)", bare / stats);
    benchmark::Shutdown();
    return 0;
}
