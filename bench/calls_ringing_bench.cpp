// Ringing an extension registered on 20 devices against creating the same
// number of bare legs, in one run:
//   BM_ring_registrations  cobj_ring_registrations for 20 registrations:
//                          a leg, a fresh Call-ID and a queued StartDialog
//                          each, the watchers told once
//   BM_leg_create          leg_create alone, 20 legs
// Legs and queued commands are removed after each batch.
// Goal: legs rung per second at least 0.5x the legs created per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "calls/call_objects.h"
#include "calls/registration_ringing.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "rate_reporter.h"

namespace {

// Both benchmarks start from setup_tables, which rebuilds one domain, one callee with its
// registrations, and a call with a primary leg, and leaves their row ids in the globals below.
// Each timed pass then makes one batch of legs on that call and deletes it with the clock paused,
// so every pass meets tables of the same size. Rates are counted in legs rather than batches,
// which makes the two results directly comparable in main.
const int devices = 20;
int call = 0, primary = 0, callee = 0;
std::vector<int> regs;

// Google Benchmark may call a benchmark function several times while it settles the iteration
// count, so this starts from empty tables and an empty regs each time instead of adding to the
// last run's rows.
void setup_tables() {
    reset_tables();
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    int record = extensions.create_row(false);
    extensions.set(record, str("codecs"), str("pcmu pcma g722"), false, false);
    extensions.set(record, str("password"), str("secret"), false, false);
    // The user row comes before its alias because the two point at each other: the alias stores
    // the callee id, and the user gets the alias id further down.
    callee = users.create_row(false);
    int alias = user_alias.create_row(false);
    user_alias.set(alias, str("user"), str::format("%d", callee), false, false);
    user_alias.set(alias, str("domain"), str::format("%d", domain), false, false);
    user_alias.set(alias, str("name"), str("202"), false, false);
    users.set(callee, str("type"), str("extensions"), false, false);
    users.set(callee, str("id"), str::format("%d", record), false, false);
    users.set(callee, str("domain"), str::format("%d", domain), false, false);
    users.set(callee, str("alias"), str::format("%d", alias), false, false);
    regs.clear();
    for (int i = 0; i < devices; i++) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), str::format("%d", callee), false, false);
        registrations.set(r, str("fuser"), str::format("%d", callee), false, false);
        registrations.set(r, str("contact"), str::format("sip:202@192.0.2.%d:5060", i + 1), false, false);
        registrations.set(r, str("callid"), str::format("reg-%d@192.0.2.%d", i, i + 1), false, false);
        regs.push_back(r);
    }
    call = cobjs.create_row(false);
    cobjs.set(call, str("domain"), str::format("%d", domain), false, false);
    cobjs.set(call, str("type"), str("attendant"), false, false);
    // This leg is in no batch, so remove_legs leaves it in place for all passes of a run.
    primary = leg_create(true, str("5"), str("abc@host"), str("<sip:201@pbx.example>;tag=1"),
                         str("<sip:202@pbx.example>"), call, false);
}

// The queue is shared, so it is emptied under its mutex. Without this, the commands queued by each
// pass would pile up over the run.
void clear_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void remove_legs(const std::vector<int>& made) {
    for (int l : made) legs.delete_row(l);
}

void BM_ring_registrations(benchmark::State& st) {
    setup_tables();
    str from("\"Al\" <sip:201@pbx.example>;tag=1"), to("<sip:202@pbx.example>");
    for (auto _ : st) {
        std::vector<int> made = cobj_ring_registrations(regs, call, primary, from, to, 0, callee, false, str(),
                                                        str(), false);
        benchmark::DoNotOptimize(made.data());
        // Cleanup stays off the clock; only the ringing itself should count.
        st.PauseTiming();
        remove_legs(made);
        clear_srv_queue();
        st.ResumeTiming();
    }
    // One iteration is 20 legs, so 1,000 iterations count as 20,000 items.
    st.SetItemsProcessed(st.iterations() * devices);
}
BENCHMARK(BM_ring_registrations);

void BM_leg_create(benchmark::State& st) {
    setup_tables();
    str from("\"Al\" <sip:201@pbx.example>;tag=1"), to("<sip:202@pbx.example>");
    std::vector<int> made;
    for (auto _ : st) {
        made.clear();
        // Each leg gets its own Call-ID, for example 0000000a@pbx for i = 10; formatting it is
        // part of the measured time.
        for (int i = 0; i < devices; i++)
            made.push_back(leg_create(false, str(), str::format("%08x@pbx", i), from, to, call, false));
        st.PauseTiming();
        remove_legs(made);
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * devices);
}
BENCHMARK(BM_leg_create);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered benchmarks, as results are looked up by them.
    return run_rate_ratio(argc, argv,
                          "BM_ring_registrations", "legs rung (20 registrations of one extension)",
                          "BM_leg_create", "legs created (leg_create alone)",
                          "0.5");
}
