// The refresh of one domain's account index against sorting its names, in
// one run, on a domain of 10 000 aliases (names in random order):
//   BM_refresh_index   refresh_domain_account_index: the indexed selection
//                      of the domain's user_alias rows, their names read,
//                      sorted in byte order, equal names collapsed
//   BM_sort_names      std::sort of a copy of the same 10 000 names
// Goal: a refresh costs at most 3x the sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "admin/domain_admin.h"
#include "config/schema.h"
#include "config/table.h"
#include "rate_reporter.h"

namespace {

const int alias_count = 10000;
int domain = 0;
std::vector<std::string> names;

void setup_tables() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    std::mt19937 rng(7);
    for (int i = 0; i < alias_count; i++) {
        std::string name = std::to_string(rng() % 100000000);
        names.push_back(name);
        int u = users.create_row(false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("domain"), str::format("%d", domain), false, false);
        user_alias.set(a, str("name"), str(name.c_str()), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
    }
}

void BM_refresh_index(benchmark::State& st) {
    setup_tables();
    for (auto _ : st) {
        refresh_domain_account_index(domain);
        benchmark::DoNotOptimize(domain_account_index[(uint32_t)domain].data());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_refresh_index)->Repetitions(5);

void BM_sort_names(benchmark::State& st) {
    setup_tables();
    for (auto _ : st) {
        std::vector<std::string> copy = names;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_sort_names)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_refresh_index/repeats:5", "refresh_domain_account_index, 10 000 aliases",
                          "BM_sort_names/repeats:5", "std::sort of the same 10 000 names",
                          "cost ratio (refresh time / sort time)", "3", "refreshes/s");
}
