// Accounts imported from a CSV text against creating the same rows with
// table::set directly, in one run, 5 000 extensions a pass:
//   BM_import_csv     import_accounts_csv: the header and records read,
//                     create_user for each (limits, name checks, alias
//                     row), an extensions record, a fresh endpoint id, the
//                     first name written; the account index, button users
//                     and trunk set-ups once at the end (the bulk guard)
//   BM_table_set      the users, user_alias and extensions rows of the same
//                     5 000 extensions with the same cells, by table::set
// Goal: an import costs at most 2x the direct writes.
#include <benchmark/benchmark.h>

#include <string>

#include "config/accounts.h"
#include "config/schema.h"
#include "config/table.h"
#include "rate_reporter.h"
#include "web/http_session.h"
#include "webpages/account_csv_import.h"

namespace {

const int account_count = 5000;
str csv_text;

void fresh_tables(int& domain) {
    static bool registered = false;
    if (!registered) {
        for (const table_def& d : table_defs) register_columns(d);
        registered = true;
        std::string text = "type,alias,first_name\n";
        for (int i = 0; i < account_count; i++)
            text += "extensions," + std::to_string(10000 + i) + ",Name " + std::to_string(i) + "\n";
        csv_text = str(text.data(), (int)text.size());
    }
    for (const table_def& d : table_defs) d.t->clear();
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("domain"), str::format("%d", domain), false, false);
    domain_alias.set(a, str("name"), str("pbx.example"), false, false);
}

void BM_import_csv(benchmark::State& st) {
    int domain = 0;
    for (auto _ : st) {
        st.PauseTiming();
        fresh_tables(domain);
        http_session session(0);
        session.set_variable(str("domain"), str::format("%d", domain));
        st.ResumeTiming();
        import_accounts_csv(csv_text, session);
        benchmark::DoNotOptimize(users.row_count());
    }
    if (users.row_count() != account_count) st.SkipWithError("the import did not create every account");
    st.SetItemsProcessed(st.iterations() * account_count);
}
BENCHMARK(BM_import_csv)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_table_set(benchmark::State& st) {
    int domain = 0;
    for (auto _ : st) {
        st.PauseTiming();
        fresh_tables(domain);
        str d = str::format("%d", domain);
        st.ResumeTiming();
        for (int i = 0; i < account_count; i++) {
            str name = str::format("%d", 10000 + i);
            int u = users.create_row(false);
            int a = user_alias.create_row(false);
            int e = extensions.create_row(false);
            user_alias.set(a, str("user"), str::format("%d", u), false, false);
            user_alias.set(a, str("domain"), d, false, false);
            user_alias.set(a, str("name"), name, false, false);
            user_alias.set(a, str("display"), name, true, true);
            users.set(u, str("type"), str("extensions"), false, false);
            users.set(u, str("alias"), str::format("%d", a), false, false);
            users.set(u, str("domain"), d, false, false);
            users.set(u, str("epid"), str::format("%010d", 1000000000 + i), false, false);
            users.set(u, str("id"), str::format("%d", e), true, true);
            extensions.set(e, str("first_name"), str::format("Name %d", i), true, true);
        }
        benchmark::DoNotOptimize(users.row_count());
    }
    st.SetItemsProcessed(st.iterations() * account_count);
}
BENCHMARK(BM_table_set)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_import_csv/repeats:5", "import_accounts_csv, 5 000 extensions",
                          "BM_table_set/repeats:5", "table::set of the same rows",
                          "cost ratio (import time / direct time)", "2", "accounts/s");
}
