// Counting the callers of a running conference: conference::count_participants
// in a room of 200 members (among 2,000 call objects of 10 rooms) against the
// raw table::select2 over the same room and conference id that it wraps.
// Goal: at most 2x the raw query. The ratio is printed at the end (count
// time / select2 time).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_tables.h"
#include "config/table.h"
#include "groups/conference.h"
#include "rate_reporter.h"

namespace {

const int rooms = 10, members = 200;
int counted_call = 0;

void build() {
    static bool built = false;
    if (built) return;
    built = true;
    std::string tmpl = "/tmp/conference-bench.XXXXXX";
    if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0) perror("scratch directory");
    reset_tables();
    for (int room = 1; room <= rooms; room++) {
        for (int i = 0; i < members; i++) {
            int c = cobjs.create_row(false);
            cobjs.set(c, str("type"), str("conference"), false, false);
            cobjs.set(c, str("iu"), str::format("%d", room), false, false);
            cobjs.set(c, str("i4"), str::format("-%d", room), false, false);
            cobjs.set(c, str("i3"), str(i == 0 ? "chair" : "participant"), false, false);
            cobjs.set(c, str("is"), str("conference"), false, false);
            if (room == 5 && i == 100) counted_call = c;
        }
    }
}

void BM_count_participants(benchmark::State& st) {
    build();
    conference c(counted_call, 0);
    for (auto _ : st) {
        int n = c.count_participants();
        benchmark::DoNotOptimize(n);
    }
    if (c.count_participants() != members) st.SkipWithError("wrong count");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_count_participants);

void BM_raw_select2(benchmark::State& st) {
    build();
    const str iu("iu"), i4("i4"), room("5"), id("-5");
    for (auto _ : st) {
        int n = (int)cobjs.select2(iu, room, i4, id, 2147483647, 0, false).size();
        benchmark::DoNotOptimize(n);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_raw_select2);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_count_participants", "conference::count_participants (200 members)",
                          "BM_raw_select2", "raw table::select2 over the same rows",
                          "cost ratio (count time / select2 time)", "2");
}
