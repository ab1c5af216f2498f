// The keep-alive job's look at the schedule of placed calls
// (run_scheduled_calls) with 10,000 entries waiting against 1 entry waiting.
// Two cases: a run with nothing due (the usual one), and a run that takes a
// due entry off the front (scheduled just before, of a purpose that starts
// no call, so that only the schedule is measured). Goal: with 10,000
// entries each run costs at most 1.2x the run with 1 entry. The ratios are
// printed at the end (time with 10,000 / time with 1; the medians with
// --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/schema.h"
#include "config/table.h"
#include "core/time.h"
#include "rate_reporter.h"
#include "voice/scheduled_jobs.h"
#include "voice/scheduled_calls.h"

namespace {

int account = 0;

void build() {
    static bool built = false;
    if (built) return;
    built = true;
    std::string tmpl = "/tmp/scheduled-bench.XXXXXX";
    if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0) perror("scratch directory");
    for (const table_def& d : table_defs) register_columns(d);
    account = users.create_row(false);
    users.set(account, str("type"), str("extensions"), false, false);
}

// The schedule with that many entries, all due in a day or later.
void fill(int waiting) {
    build();
    scheduled_calls.clear();
    timestamp later = timestamp::now();
    later.add_seconds(86400);
    for (int i = 0; i < waiting; i++) {
        timestamp due = later;
        due.add_seconds(i % 86400);
        schedule_call(due, account + 1 + i, str("wakeup"), str(), str());
    }
}

void BM_idle_run(benchmark::State& st) {
    fill((int)st.range(0));
    for (auto _ : st) run_scheduled_calls();
    if (scheduled_calls.size() != (size_t)st.range(0)) st.SkipWithError("the run took an entry");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_idle_run)->Arg(1)->Arg(10000);

void BM_due_run(benchmark::State& st) {
    fill((int)st.range(0));
    const str other("other");
    timestamp past = timestamp::now();
    past.value -= 1000;
    for (auto _ : st) {
        schedule_call(past, account, other, str(), str());
        run_scheduled_calls();
    }
    if (scheduled_calls.size() != (size_t)st.range(0)) st.SkipWithError("the due entry stayed");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_due_run)->Arg(1)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto rate = [&](const std::string& name) {
        auto m = rep.rate.find(name + "_median");
        return m != rep.rate.end() ? m->second : rep.rate[name];
    };
    for (const char* name : {"BM_idle_run", "BM_due_run"}) {
        double one = rate(std::string(name) + "/1"), many = rate(std::string(name) + "/10000");
        printf("\n%-58s %12.0f runs/s\n", (std::string(name) + " with 1 entry").c_str(), one);
        printf("%-58s %12.0f runs/s\n", (std::string(name) + " with 10,000 entries").c_str(), many);
        if (many > 0) printf("%-58s %12.2fx (goal <= 1.2x)\n", "cost ratio (10,000 / 1)", one / many);
    }
    benchmark::Shutdown();
    return 0;
}
