// The account suggestions of "search_suggest" against a bare selection of
// the same rows, in one run, on a domain of 10 000 accounts (extensions
// with first and display names, one in ten another destination type):
//   BM_suggest_accounts  suggest_accounts with the typed text "a": every
//                        account of the domain selected, its type, names
//                        and display name read, three lower-case prefix
//                        tests, the matching entries written escaped
//   BM_select_users      users.select of the domain's rows alone
//   BM_suggest_accounts_after_change  the same list right after a change
//                        of one cell (every account read again), shown
//                        for information
// Goal: the list costs at most 3x the selection.
#include <benchmark/benchmark.h>

#include <random>

#include "admin/suggestion_lists.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/main_mutex.h"
#include "rate_reporter.h"

namespace {

const int account_count = 10000;
int domain = 0;
str domain_text;

const char* first_names[] = {"Anna", "Bernd", "Clara", "Dieter", "Eva", "Frank", "alex", "Greta", "Hans", "Ines"};
const char* last_names[] = {"Abel", "Becker", "Cramer", "Dorn", "Ernst", "Fuchs", "Graf", "Huber", "Ito", "Jahn"};
const char* other_types[] = {"attendants", "hunts", "conferences", "srvflags", "ivrnodes"};

table& records_of(const char* type) { return table_by_name(str(type)); }

void setup_tables() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    domain_text = str::format("%d", domain);
    std::mt19937 rng(11);
    for (int i = 0; i < account_count; i++) {
        const char* type = i % 10 == 9 ? other_types[rng() % 5] : "extensions";
        table& records = records_of(type);
        int record = records.create_row(false);
        if (str(type) == "extensions") {
            records.set(record, str("first_name"), str(first_names[rng() % 10]), false, false);
            records.set(record, str("display_name"), str(last_names[rng() % 10]), false, false);
        } else if (str(type) == "conferences") {
            records.set(record, str("name"), str::format("Room %d", i), false, false);
        } else {
            records.set(record, str("display"), str::format("%s <%d>", last_names[rng() % 10], i), false, false);
        }
        int u = users.create_row(false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("domain"), domain_text, false, false);
        user_alias.set(a, str("name"), str::format("%d", 1000 + i), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
        users.set(u, str("domain"), domain_text, false, false);
        users.set(u, str("type"), str(type), false, false);
        users.set(u, str("id"), str::format("%d", record), false, false);
    }
}

void BM_suggest_accounts(benchmark::State& st) {
    setup_tables();
    mutex_holder h(main_mutex);
    int bytes = 0;
    for (auto _ : st) {
        str xml = suggest_accounts(str("a"), domain_text, str("1"));
        benchmark::DoNotOptimize(xml.length());
        bytes = xml.length();
    }
    st.SetItemsProcessed(st.iterations());
    st.counters["answer_bytes"] = bytes;
}
BENCHMARK(BM_suggest_accounts)->Repetitions(5);

// The first list after a change of the tables (one first name written
// before each list): every account read again.
void BM_suggest_accounts_after_change(benchmark::State& st) {
    setup_tables();
    mutex_holder h(main_mutex);
    int n = 0;
    for (auto _ : st) {
        extensions.set(1, str("first_name"), str(n++ % 2 ? "Anna" : "Bernd"), false, false);
        str xml = suggest_accounts(str("a"), domain_text, str("1"));
        benchmark::DoNotOptimize(xml.length());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_suggest_accounts_after_change);

void BM_select_users(benchmark::State& st) {
    setup_tables();
    mutex_holder h(main_mutex);
    for (auto _ : st) {
        std::vector<int32_t> rows = users.select(str("domain"), domain_text, 2147483647, 0, false);
        benchmark::DoNotOptimize(rows.data());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_select_users)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_suggest_accounts/repeats:5", "suggest_accounts \"a\", 10 000 accounts",
                          "BM_select_users/repeats:5", "users.select of the domain's 10 000 rows",
                          "cost ratio (list time / selection time)", "3", "lists/s");
}
