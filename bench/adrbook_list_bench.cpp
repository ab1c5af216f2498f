// The domain address-book list of the administration page against the walk
// it cannot do without, in one run, on 100 000 adrbook rows of one domain
// (display numbers in random order, no search text):
//   BM_adrbook_list   html_adrbook_list with maxlen 25: the 25 smallest
//                     display numbers in byte order, rendered
//   BM_select_walk    table::select2 of the same rows (domain, user empty)
//                     and table::get of each row's display number
// Goal: the list costs at most 2x the bare walk.
#include <benchmark/benchmark.h>

#include <climits>
#include <random>

#include "admin/address_book_lists.h"
#include "config/schema.h"
#include "config/table.h"
#include "rate_reporter.h"

namespace {

const int row_count = 100000;
int domain = 0;

void setup_tables() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    std::mt19937 random(7);
    str d = str::format("%d", domain);
    for (int i = 0; i < row_count; i++) {
        int r = adrbook.create_row(false);
        str number = str::format("%u", (unsigned)(random() % 900000000u) + 100000000u);
        adrbook.set(r, str("domain"), d, false, false);
        adrbook.set(r, str("user"), str(), false, false);
        adrbook.set(r, str("number"), number, false, false);
        adrbook.set(r, str("display_number"), number, false, false);
        adrbook.set(r, str("first"), str::format("First%d", i), false, false);
        adrbook.set(r, str("name"), str::format("Last%d", i), false, false);
    }
}

void BM_adrbook_list(benchmark::State& st) {
    setup_tables();
    for (auto _ : st) {
        str rows = html_adrbook_list(domain, 0, str(), 25, true, str("dom_adrbook.htm"), str("dom_adrbook_edit.htm"));
        benchmark::DoNotOptimize(rows);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_adrbook_list)->Unit(benchmark::kMillisecond);

void BM_select_walk(benchmark::State& st) {
    setup_tables();
    str d = str::format("%d", domain);
    const str c_domain("domain"), c_user("user"), c_display("display_number");
    for (auto _ : st) {
        int total = 0;
        for (int r : adrbook.select2(c_domain, d, c_user, str(), INT_MAX, 0, false))
            total += adrbook.get(r, c_display).length();
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_select_walk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_adrbook_list", "html_adrbook_list, maxlen 25, 100 000 rows",
                          "BM_select_walk", "table::select2 walk of the same rows", "cost ratio (list / walk)", "2",
                          "lists/s");
}
