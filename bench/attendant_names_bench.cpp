// The auto attendant's dial-by-name search against the lookup it cannot do
// without, in one run, over a domain of 5 000 extensions with first and
// display names (every tenth first name empty, so the display name is read):
//   BM_find_name_candidates  find_name_candidates for the keys "5" (one in
//                            eight names match), with one excluded name
//   BM_select2_domain        one table::select2 of the domain's extensions
// Goal: the search costs at most 2x the select2.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <map>

#include "bench_tables.h"
#include "config/table.h"
#include "core/mutex.h"
#include "core/main_mutex.h"
#include "rate_reporter.h"
#include "voice/attendant_keys.h"

namespace {

constexpr int extension_count = 5000;
int domain = 0, settings = 0;

void setup_tables() {
    reset_tables();
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    settings = attendants.create_row(false);
    attendants.set(settings, str("excluded"), str("1007"), false, false);
    static const char* firsts[] = {"Ann", "Bob", "Carl", "Dora", "Eve", "Frank", "Gina", "Kurt"};
    static const char* lasts[] = {"Smith", "Jones", "Miller", "Brown", "Lee"};
    for (int i = 0; i < extension_count; i++) {
        int record = extensions.create_row(false);
        if (i % 10) extensions.set(record, str("first_name"), str(firsts[i % 8]), false, false);
        extensions.set(record, str("display_name"), str::format("%s %s", firsts[(i / 8) % 8], lasts[i % 5]), false,
                       false);
        int alias = user_alias.create_row(false);
        int account = users.create_row(false);
        user_alias.set(alias, str("user"), str::format("%d", account), false, false);
        user_alias.set(alias, str("domain"), str::format("%d", domain), false, false);
        user_alias.set(alias, str("name"), str::format("%d", 1000 + i), false, false);
        users.set(account, str("alias"), str::format("%d", alias), false, false);
        users.set(account, str("type"), str("extensions"), false, false);
        users.set(account, str("id"), str::format("%d", record), false, false);
        users.set(account, str("domain"), str::format("%d", domain), false, false);
    }
}

// Both run as the call-event worker does: holding main_mutex.
void BM_find_name_candidates(benchmark::State& st) {
    mutex_holder held(main_mutex);
    setup_tables();
    const str keys("5");
    size_t found = 0;
    for (auto _ : st) {
        std::map<int, str> out;
        find_name_candidates(settings, domain, out, keys);
        found = out.size();
        benchmark::DoNotOptimize(out);
    }
    st.counters["found"] = (double)found;
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_find_name_candidates)->Unit(benchmark::kMicrosecond);

void BM_select2_domain(benchmark::State& st) {
    mutex_holder held(main_mutex);
    setup_tables();
    const str domain_text = str::format("%d", domain);
    for (auto _ : st) {
        auto rows = users.select2(str("domain"), domain_text, str("type"), str("extensions"), INT_MAX, 0, false);
        benchmark::DoNotOptimize(rows);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_select2_domain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double search = rep.rate["BM_find_name_candidates"], select = rep.rate["BM_select2_domain"];
    printf("\n%-58s %10.0f /s\n", "name searches over 5000 extensions", search);
    printf("%-58s %10.0f /s\n", "select2 of the domain's extensions", select);
    if (search > 0) printf("%-58s %10.2fx (goal <= 2x)\n", "cost of the search against the select2", select / search);
    benchmark::Shutdown();
    return 0;
}
