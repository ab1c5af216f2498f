// The cost of the TAPI call-state messages: 1000 state changes of legs bound
// to a line of account 1, whose 20 x-tapi subscriptions each get the
// LINE_CALLSTATE NOTIFY, among 1000 other accounts with a phone registration
// and an x-tapi subscription each, against the same 20 send_event_notify
// calls made directly with the message (goal: at most 1.5x their time); and
// the selection of the subscriptions through the account's index against
// through the event's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/schema.h"
#include "config/table.h"
#include "cti/leg_state_reports.h"
#include "cti/tapi_actions.h"
#include "link/link_frame.h"
#include "messaging/event_notify.h"
#include "sip/constants.h"

namespace {

const int others = 1000;
const int subscriptions = 20;
const int bound_legs = 1000;
void add_registration(int account, const char* event, int n) {
    int r = registrations.create_row(false);
    registrations.set(r, str("fuser"), decimal(account), false, false);
    registrations.set(r, str("tuser"), decimal(account), false, false);
    registrations.set(r, str("event"), str(event), false, false);
    registrations.set(r, str("contact"), str::format("<sip:%d@192.0.2.%d:5060>", account, 1 + n % 200), false, false);
    registrations.set(r, str("callid"), str::format("sub-%d-%d@bench", account, n), false, false);
}

void build() {
    static bool built = false;
    if (built) return;
    built = true;
    for (const table_def& d : table_defs) register_columns(d);
    for (const table_def& d : table_defs) d.t->clear();
    // Rows made in turns, so that the account's rows are spread among the
    // others' as they would be on a running exchange.
    for (int i = 0; i < others; i++) {
        add_registration(2 + i, "", i);
        add_registration(2 + i, "x-tapi", i);
        if (i % (others / subscriptions) == 0) add_registration(1, "x-tapi", i);
    }
    add_registration(1, "", 0);
    for (int i = 1; i <= bound_legs; i++) {
        legs.set(i, str("id"), decimal(i), false, false);
        legs.set(i, str("tapi"), str("1 3"), false, false);
        legs.set(i, str("state"), (i & 1) ? str("alerting") : str("connected"), false, false);
    }
}

void drain(size_t i) {
    if (i & 63) return;
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void BM_call_states(benchmark::State& st) {
    build();
    size_t i = 0;
    for (auto _ : st) {
        for (int leg = 1; leg <= bound_legs; leg++) tapi_send_call_state(leg, str("1 3"));
        drain(i += 64);
    }
    st.SetItemsProcessed(st.iterations() * bound_legs);
}
BENCHMARK(BM_call_states)->Unit(benchmark::kMillisecond);

void BM_direct_notifies(benchmark::State& st) {
    build();
    std::vector<int32_t> rows = registrations.select_pair(str("event"), str("x-tapi"), str("fuser"), str("1"));
    if ((int)rows.size() != subscriptions) st.SkipWithError("wrong number of subscriptions");
    str alerting = tapi_call_state_message(str("alerting"), 3), connected = tapi_call_state_message(str("connected"), 3);
    size_t i = 0;
    for (auto _ : st) {
        for (int leg = 1; leg <= bound_legs; leg++)
            for (int32_t r : rows) send_event_notify(r, c_type_x_tapi, (leg & 1) ? alerting : connected, c_event_x_tapi);
        drain(i += 64);
    }
    st.SetItemsProcessed(st.iterations() * bound_legs);
}
BENCHMARK(BM_direct_notifies)->Unit(benchmark::kMillisecond);

// The selection alone: through the pair index on "event" and "fuser" as the
// state messages select, against through the "event" index (every
// account's x-tapi subscriptions).
void BM_select(benchmark::State& st) {
    build();
    bool account_first = st.range(0) != 0;
    for (auto _ : st) {
        std::vector<int32_t> rows =
            account_first ? registrations.select_pair(str("event"), str("x-tapi"), str("fuser"), str("1"))
                          : registrations.select2(str("event"), str("x-tapi"), str("fuser"), str("1"), INT32_MAX, 0, false);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_select)->Arg(1)->Arg(0);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/tolvard-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double states = rep.times["BM_call_states"], direct = rep.times["BM_direct_notifies"];
    if (direct > 0)
        printf("\n1000 TAPI call states to 20 subscriptions / the same send_event_notify calls: %.3fx (goal: at most 1.5)\n",
               states / direct);
    double by_account = rep.times["BM_select/1"], by_event = rep.times["BM_select/0"];
    if (by_account > 0)
        printf("selecting the 20 subscriptions among 1020: through the event index / through the pair index: %.1fx\n",
               by_event / by_account);
    return 0;
}
