// Choosing the call an agent group offers next (acd_next_call) over 500
// waiting calls of one queue (and 500 calls of another queue in the same
// table), against a plain table::select of the queue's call-object rows.
// Goal: the choice costs at most 3x the select. The ratio is printed at the
// end (choice time / select time; the medians with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "bench_tables.h"
#include "config/table.h"
#include "core/time.h"
#include "groups/acd_selection.h"
#include "rate_reporter.h"

namespace {

const int waiting_calls = 500;
int queue_account = 0;

int add_queue(int domain) {
    int record = acds.create_row(false);
    int u = users.create_row(false);
    users.set(u, str("type"), str("acds"), false, false);
    users.set(u, str("id"), str::format("%d", record), false, false);
    users.set(u, str("domain"), str::format("%d", domain), false, false);
    return u;
}

void build() {
    static bool built = false;
    if (built) return;
    built = true;
    std::string tmpl = "/tmp/acd-next-bench.XXXXXX";
    if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0) perror("scratch directory");
    reset_tables();
    int domain = domains.create_row(false);
    queue_account = add_queue(domain);
    int other = add_queue(domain);
    timestamp start = timestamp::now();
    for (int i = 0; i < 2 * waiting_calls; i++) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("type"), str("acd"), false, false);
        cobjs.set(c, str("iu"), str::format("%d", i % 2 ? other : queue_account), false, false);
        cobjs.set(c, str("is"), str("waiting"), false, false);
        // Entries out of id order, so the earliest is not simply the first.
        timestamp t = start;
        t.value -= (uint64_t)((i * 7919) % 100000);
        cobjs.set(c, str("ss"), t.to_text(), false, false);
    }
}

void BM_acd_next_call(benchmark::State& st) {
    build();
    for (auto _ : st) {
        int c = acd_next_call(queue_account, 0);
        benchmark::DoNotOptimize(c);
    }
    st.SetItemsProcessed(st.iterations() * waiting_calls);
    if (acd_next_call(queue_account, 0) == 0) st.SkipWithError("no call chosen");
}
BENCHMARK(BM_acd_next_call)->Unit(benchmark::kMicrosecond);

void BM_plain_select(benchmark::State& st) {
    build();
    const str iu("iu"), u = str::format("%d", queue_account);
    for (auto _ : st) {
        auto rows = cobjs.select(iu, u, INT_MAX, 0, false);
        benchmark::DoNotOptimize(rows.data());
    }
    st.SetItemsProcessed(st.iterations() * waiting_calls);
}
BENCHMARK(BM_plain_select)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_acd_next_call", "acd_next_call (500 waiting calls)", "BM_plain_select",
                          "plain table::select of the queue's rows", "cost ratio (choice time / select time)", "3",
                          "calls/s");
}
