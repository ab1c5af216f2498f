// Call-object benchmarks:
//  - a leg's state change plus the lookup of its partner leg while 10,000
//    other legs exist, against the same with 10 other legs (the lookups go
//    through the indexes, so the ratio should stay near 1; goal at least 0.8;
//    CPU time, since the test machine runs other builds beside it)
//  - memory per leg row of a typical two-leg call (printed, not timed)
// On a busy machine run it with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true: the medians are compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "calls/call_objects.h"
#include "calls/leg_state.h"
#include "config/schema.h"
#include "config/table.h"

namespace {

void register_tables() {
    static bool done = false;
    if (done) return;
    for (const table_def& d : table_defs) register_columns(d);
    done = true;
}

// A call as incoming calls make it: a call object with its caller's leg
// and the callee's leg.
int add_call(int n, int* primary) {
    int c = cobjs.create_row(false);
    cobjs.set(c, "id", str::format("%08x-in@192.0.2.%d", n * 2654435761u, n % 250), false, false);
    cobjs.set(c, "domain", "1", false, false);
    cobjs.set(c, "from", str::format("\"Caller %d\" <sip:%d@pbx.example>", n, 1000 + n % 9000), false, false);
    cobjs.set(c, "to", str::format("<sip:%d@pbx.example>", 2000 + n % 9000), false, false);
    int a = leg_create(true, str::format("%d", 2 * n + 1), str::format("%08x-in@192.0.2.%d", n * 2654435761u, n % 250),
                       str::format("\"Caller %d\" <sip:%d@pbx.example>;tag=%x", n, 1000 + n % 9000, n * 7919),
                       str::format("<sip:%d@pbx.example>", 2000 + n % 9000), c, false);
    int b = leg_create(false, str::format("%d", 2 * n + 2), str::format("%08x@pbx", n * 40503u),
                       str::format("\"Caller %d\" <sip:%d@pbx.example>", n, 1000 + n % 9000),
                       str::format("<sip:%d@pbx.example>", 2000 + n % 9000), c, false);
    cobjs.set(c, "leg", str::format("%d", a), false, false);
    legs.set(a, "state", "connected", false, false);
    legs.set(b, "state", "connected", false, false);
    if (primary) *primary = a;
    return c;
}

// The tables with `others` other legs (others / 2 calls) and the call
// under test last.
int fill(int others, int* leg) {
    register_tables();
    legs.clear();
    cobjs.clear();
    for (int i = 0; i < others / 2; i++) add_call(i, nullptr);
    return add_call(others / 2, leg);
}

void state_change_and_partner(benchmark::State& st, int others) {
    int leg = 0;
    int call = fill(others, &leg);
    str states[2] = {str("onhold"), str("connected")};
    int i = 0;
    for (auto _ : st) {
        leg_set_state(leg, states[i++ & 1]);
        benchmark::DoNotOptimize(cobj_other_leg(call, 0));
    }
    if (legs.row_count() != others + 2) st.SkipWithError("wrong number of legs");
}

void BM_leg_state_with_10000_other_legs(benchmark::State& st) { state_change_and_partner(st, 10000); }
BENCHMARK(BM_leg_state_with_10000_other_legs);

void BM_leg_state_with_10_other_legs(benchmark::State& st) { state_change_and_partner(st, 10); }
BENCHMARK(BM_leg_state_with_10_other_legs);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// The pool counts what it carves; rows, cells and index entries all come
// from it.
void report_memory() {
    register_tables();
    legs.clear();
    cobjs.clear();
    const int calls = 5000;
    // The share of the row itself: 35 empty cells and the index entries of
    // its empty indexed columns. Measured first and kept: the pool counts
    // what it carves, so blocks freed and reused would hide.
    uint64_t before = allocated_memory - freed_memory;
    for (int i = 0; i < 2 * calls; i++) legs.create_row(false);
    uint64_t after = allocated_memory - freed_memory;
    std::printf("memory per empty leg row: %.0f bytes\n", double(after - before) / (2.0 * calls));
    before = allocated_memory - freed_memory;
    for (int i = 0; i < calls; i++) add_call(i, nullptr);
    after = allocated_memory - freed_memory;
    // Call objects counted with their legs: half a call object per leg.
    std::printf("memory per leg row: %.0f bytes (two-leg calls, call object shared, indexes included)\n",
                double(after - before) / (2.0 * calls));
    legs.clear();
    cobjs.clear();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    report_memory();
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const char* big = "BM_leg_state_with_10000_other_legs";
    const char* small = "BM_leg_state_with_10_other_legs";
    // With --benchmark_repetitions the medians are compared.
    auto time_of = [&](const std::string& name) {
        return rep.times.count(name + "_median") ? rep.times[name + "_median"] : rep.times.count(name) ? rep.times[name] : 0.0;
    };
    if (time_of(big) > 0 && time_of(small) > 0) {
        double r = time_of(small) / time_of(big);
        std::printf("ratio speed with 10000 other legs / with 10 = %.2f (goal: at least 0.8)\n", r);
    }
    benchmark::Shutdown();
    return 0;
}
