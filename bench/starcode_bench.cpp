// The star-code handler's search for the dialled code: starcode::run_code
// of a text that no code matches (so every test runs, with every one of the
// domain's 45 codes set), against the least work such a search needs: 45
// table::get of the domain's code columns, each followed by a prefix
// compare. Goal: run_code costs at most 2x the bare loop. The ratio is
// printed at the end (run_code time / bare-loop time; the medians with
// --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/schema.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "rate_reporter.h"
#include "voice/star_codes.h"
#include "groups/starcode.h"

namespace {

const char* const code_columns[] = {
    "code_park",    "code_retrieve", "code_pickup",   "code_connect",  "code_return",      "code_redial",
    "code_cfr",     "code_cfaa",     "code_cfae",     "code_cfad",     "code_cfbe",        "code_cfbd",
    "code_cfne",    "code_cfnd",     "code_bcide",    "code_bcidd",    "code_banoe",       "code_banod",
    "code_dnde",    "code_dndd",     "code_agent_login", "code_agent_logout", "code_clrvm", "code_intercom",
    "code_govm",    "code_rec",      "code_transfer", "code_conf",     "code_trace",       "code_vme",
    "code_vmd",     "code_barge",    "code_listen",   "code_teach",    "code_white",       "code_black",
    "code_page",    "code_seize",    "code_unseize",  "code_callcell", "code_wakeup",      "code_credit",
    "code_cleanup", "code_c1",       "code_c2"};
static_assert(sizeof(code_columns) / sizeof(code_columns[0]) == 45);

int domain = 0, call = 0;
const str dialled("5551234");

void build() {
    static bool built = false;
    if (built) return;
    built = true;
    // Saved rows land in a scratch directory of their own.
    std::string tmpl = "/tmp/starcode-bench.XXXXXX";
    if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0) perror("scratch directory");
    for (const table_def& d : table_defs) register_columns(d);
    domain = domains.create_row(false);
    fill_empty_star_codes(domain);
    domains.set(domain, str("code_page"), str("*56"), false, false);
    int record = extensions.create_row(false);
    int account = users.create_row(false);
    users.set(account, str("type"), str("extensions"), false, false);
    users.set(account, str("id"), str::format("%d", record), false, false);
    users.set(account, str("domain"), str::format("%d", domain), false, false);
    call = cobjs.create_row(false);
    cobjs.set(call, str("iu"), str::format("%d", account), false, false);
    cobjs.set(call, str("type"), str("starcode"), false, false);
}

void BM_starcode_run_code(benchmark::State& st) {
    build();
    starcode handler(call);
    for (auto _ : st) {
        str state = handler.run_code(dialled, false);
        benchmark::DoNotOptimize(state);
    }
    st.SetItemsProcessed(st.iterations());
    if (handler.run_code(dialled, false) != "unavail" || !messaging_requests.empty())
        st.SkipWithError("the text matched a code");
    handler.cobj = 0;
}
BENCHMARK(BM_starcode_run_code);

void BM_bare_code_lookups(benchmark::State& st) {
    build();
    str columns[45];
    for (int i = 0; i < 45; i++) columns[i] = str(code_columns[i]);
    for (auto _ : st) {
        int matched = 0;
        for (const str& c : columns) {
            str code = domains.get(domain, c);
            if (!code.empty() && dialled.length() >= code.length() && dialled.left(code.length()) == code) matched++;
        }
        benchmark::DoNotOptimize(matched);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_bare_code_lookups);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto rate = [&](const std::string& name) {
        auto m = rep.rate.find(name + "_median");
        return m != rep.rate.end() ? m->second : rep.rate[name];
    };
    double run = rate("BM_starcode_run_code"), bare = rate("BM_bare_code_lookups");
    printf("\n%-58s %10.0f texts/s\n", "starcode::run_code, no code matches (45 codes set)", run);
    printf("%-58s %10.0f texts/s\n", "45 table::get and prefix compares", bare);
    if (run > 0) printf("%-58s %10.2fx (goal <= 2x)\n", "cost ratio (run_code time / bare time)", bare / run);
    benchmark::Shutdown();
    return 0;
}
