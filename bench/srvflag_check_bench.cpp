// The quarter-minute service-flag check over 2,000 clock flags (in 4
// domains, two zones) and 10,000 IP access-list rows, in its steady state
// (no edge, no row old enough to go), against a bare loop of table::get
// reading the same cells (each flag's mode, schedule columns and last, its
// account's domain and the domain's zone; each access-list row's expires).
// Goal: the check costs at most 1.5x the bare loop. The ratio is printed at
// the end (check time / bare-loop time; the medians with
// --benchmark_repetitions, best with
// --benchmark_enable_random_interleaving=true on a loaded machine).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/schema.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/time.h"
#include "messaging/account_events.h"
#include "config/time_zones.h"
#include "rate_reporter.h"
#include "voice/scheduled_jobs.h"

namespace {

const int flags = 2000, access_rows = 10000;
std::vector<int> flag_accounts;

void build() {
    static bool built = false;
    if (built) return;
    built = true;
    // Saved rows land in a scratch directory of their own.
    std::string tmpl = "/tmp/srvflag-bench.XXXXXX";
    if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0) perror("scratch directory");
    for (const table_def& d : table_defs) register_columns(d);
    define_time_zone(str("Bench+1"), 3600);
    int domain_ids[4];
    for (int i = 0; i < 4; i++) {
        domain_ids[i] = domains.create_row(false);
        if (i % 2) domains.set(domain_ids[i], str("tz"), str("Bench+1"), false, false);
    }
    const char* days[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    for (int i = 0; i < flags; i++) {
        int r = srvflags.create_row(false);
        srvflags.set(r, str("mode"), str("clock"), false, false);
        for (const char* d : days) srvflags.set(r, str(d), str("8:00-12:00 13:00-17:30"), false, false);
        srvflags.set(r, str("holiday"), str("12/25 1/1 5/1"), false, false);
        int u = users.create_row(false);
        users.set(u, str("type"), str("srvflags"), false, false);
        users.set(u, str("id"), str::format("%d", r), false, false);
        users.set(u, str("domain"), str::format("%d", domain_ids[i % 4]), false, false);
        flag_accounts.push_back(u);
    }
    set_setting(s_blacklist_expires, str("86400"), false);
    str made = timestamp::now().to_text();
    for (int i = 0; i < access_rows; i++) {
        int r = accesslist.create_row(false);
        accesslist.set(r, str("adr"), str::format("10.%d.%d.1", i / 256, i % 256), false, false);
        accesslist.set(r, str("mask"), str("32"), false, false);
        accesslist.set(r, str("expires"), made, false, false);
    }
    // The first run stores every flag's value; the timed runs find no edge.
    srvflag_periodic_check();
    messaging_requests.clear();
}

void BM_srvflag_periodic_check(benchmark::State& st) {
    build();
    for (auto _ : st) {
        int next = srvflag_periodic_check();
        benchmark::DoNotOptimize(next);
    }
    st.SetItemsProcessed(st.iterations() * (flags + access_rows));
    if (accesslist.row_count() != access_rows || !messaging_requests.empty()) st.SkipWithError("the check changed rows");
}
BENCHMARK(BM_srvflag_periodic_check)->Unit(benchmark::kMicrosecond);

void BM_bare_table_get_loop(benchmark::State& st) {
    build();
    const str c_mode("mode"), c_holiday("holiday"), c_mon("mon"), c_last("last"), c_domain("domain"), c_tz("tz"),
        c_expires("expires");
    for (auto _ : st) {
        size_t total = 0;
        int i = 0;
        for (int row = srvflags.first_row_id(); row > 0; row = srvflags.next_row_id(row), i++) {
            total += srvflags.get(row, c_mode).length();
            total += srvflags.get(row, c_holiday).length();
            total += srvflags.get(row, c_mon).length();
            total += srvflags.get(row, c_last).length();
            int domain = users.get(flag_accounts[i], c_domain).to_int();
            total += domains.get(domain, c_tz).length();
        }
        for (int row = accesslist.first_row_id(); row > 0; row = accesslist.next_row_id(row))
            total += accesslist.get(row, c_expires).length();
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations() * (flags + access_rows));
}
BENCHMARK(BM_bare_table_get_loop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // With --benchmark_repetitions the medians stand for the runs.
    auto rate = [&](const std::string& name) {
        auto m = rep.rate.find(name + "_median");
        return m != rep.rate.end() ? m->second : rep.rate[name];
    };
    double check = rate("BM_srvflag_periodic_check"), bare = rate("BM_bare_table_get_loop");
    printf("\n%-58s %10.0f rows/s\n", "srvflag_periodic_check (2,000 flags, 10,000 rows)", check);
    printf("%-58s %10.0f rows/s\n", "bare table::get loop over the same cells", bare);
    if (check > 0) printf("%-58s %10.2fx (goal <= 1.5x)\n", "cost ratio (check time / bare time)", bare / check);
    benchmark::Shutdown();
    return 0;
}
