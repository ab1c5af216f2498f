// Page 1 of a domain's account list, in one run: a domain of 50 000
// extensions against a domain of 500 (each with an extension row, aliases
// in the domain account index, page size 25):
//   BM_page1_large   html_account_list of the 50 000-account domain
//   BM_page1_small   the same page of the 500-account domain
// Goal: page 1 of the large domain costs at most 1.5x the small one's.
#include <benchmark/benchmark.h>

#include <map>

#include "admin/account_list.h"
#include "admin/domain_admin.h"
#include "config/schema.h"
#include "config/table.h"
#include "rate_reporter.h"
#include "web/http_session.h"

namespace {

int make_domain(const char* name, int accounts) {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str(name), false, false);
    domains.set(d, str("acct_list_size"), str("25"), false, false);
    str dtext = str::format("%d", d);
    for (int i = 0; i < accounts; i++) {
        int e = extensions.create_row(false);
        int u = users.create_row(false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), str::format("%d", e), false, false);
        users.set(u, str("domain"), dtext, false, false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("domain"), dtext, false, false);
        user_alias.set(a, str("name"), str::format("%d", 100000 + i), false, false);
        user_alias.set(a, str("display"), str::format("Person %d", i), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
    }
    refresh_domain_account_index(d);
    return d;
}

struct fixture {
    int large = 0, small = 0;
    std::map<str, str> links{{str("extensions"), str("dom_ext.htm")}};
    std::map<str, str> labels{{str("extensions"), str("Extension")}};
    fixture() {
        for (const table_def& d : table_defs) register_columns(d);
        large = make_domain("large.example", 50000);
        small = make_domain("small.example", 500);
    }
};

fixture& tables() {
    static fixture f;
    return f;
}

void page1(benchmark::State& st, int domain) {
    http_session session(0);
    session.set_variable(str("domain"), str::format("%d", domain));
    for (auto _ : st) {
        str html = html_account_list(session, str("dom_accounts.htm"), tables().links, tables().labels, str());
        benchmark::DoNotOptimize(html.data());
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_page1_large(benchmark::State& st) { page1(st, tables().large); }
BENCHMARK(BM_page1_large)->Repetitions(3);
void BM_page1_small(benchmark::State& st) { page1(st, tables().small); }
BENCHMARK(BM_page1_small)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_page1_large/repeats:3", "account list page 1, 50 000-account domain",
                          "BM_page1_small/repeats:3", "account list page 1, 500-account domain",
                          "cost ratio (large / small)", "1.5", "pages/s");
}
