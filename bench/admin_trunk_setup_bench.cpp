// The set-up of one trunk against building its DID text alone, in one run,
// on a domain of 5 000 account aliases (numbers in random order, every one
// in global form, the domain with a country code):
//   BM_setup_trunk   setup_trunk: the trunk's cells, its domain's names,
//                    codes and DID list, the SetupTrunk command built,
//                    escaped and queued (the queue emptied after each)
//   BM_did_text      the DID text alone: the domain's user_alias rows
//                    selected, their names read into a sorted set and
//                    joined with blanks
// Goal: setup_trunk runs at least 0.5x as often as the DID text is built.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>

#include "admin/trunk_setup.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "rate_reporter.h"

namespace {

const int alias_count = 5000;
int domain = 0, trunk = 0;

str dec(int n) { return str::format("%d", n); }

void setup_tables() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    domains.set(domain, str("country_code"), str("1"), false, false);
    domains.set(domain, str("area_code"), str("0978"), false, false);
    int da = domain_alias.create_row(false);
    domain_alias.set(da, str("domain"), dec(domain), false, false);
    domain_alias.set(da, str("name"), str("pbx.example"), false, false);
    std::mt19937 rng(11);
    for (int i = 0; i < alias_count; i++) {
        int a = user_alias.create_row(false);
        user_alias.set(a, str("user"), dec(i + 1), false, false);
        user_alias.set(a, str("domain"), dec(domain), false, false);
        user_alias.set(a, str("name"), str::format("+1978%u", 1000000 + rng() % 9000000), false, false);
    }
    trunk = trunks.create_row(false);
    const char* cells[][2] = {{"name", "Carrier"},         {"type", "register"},     {"reg_account", "4930123"},
                              {"reg_registrar", "sip.carrier.example"}, {"reg_pass", "secret"},
                              {"expires", "600"},          {"uuid", "urn:uuid:00000000-0000-4000-8000-000000000000"}};
    for (auto& c : cells) trunks.set(trunk, str(c[0]), str(c[1]), false, false);
    trunks.set(trunk, str("domain"), dec(domain), false, false);
}

void drain_queue() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void BM_setup_trunk(benchmark::State& st) {
    setup_tables();
    for (auto _ : st) {
        setup_trunk(trunk);
        drain_queue();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_setup_trunk);

void BM_did_text(benchmark::State& st) {
    setup_tables();
    for (auto _ : st) {
        std::set<str> numbers;
        for (int row : user_alias.select(str("domain"), dec(domain), 2147483647, 0, false))
            numbers.insert(user_alias.get(row, str("name")));
        str out;
        for (const str& n : numbers) {
            if (!out.empty()) out += ' ';
            out += n;
        }
        benchmark::DoNotOptimize(out.length());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_did_text);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv, "BM_setup_trunk", "setup_trunk, a domain of 5 000 aliases", "BM_did_text",
                          "the DID text of the same domain alone", "0.5");
}
