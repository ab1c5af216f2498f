// Dialling a number out against the dial-plan evaluation alone, in one run:
//   BM_dial_number        cobj_dial_number for a trunk call: the number in
//                         local and global form, a 10-entry plan whose last
//                         entry matches, the trunk's rate and the caller's
//                         credit, the addresses in the trunk's style, the
//                         leg row with its columns and the queued
//                         StartDialog
//   BM_dialplan_evaluate  dialplan_evaluate alone on the same number
// The leg and the queued command are removed after each dialling.
// Goal: dialled numbers per second at least 0.5x the evaluations.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>

#include "calls/call_objects.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "rate_reporter.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/trunk_calls.h"

namespace {

// The last one matches the dialled number; the nine before do not.
const char* const patterns[10][2] = {
    {"1xxx", ""},        {"2*", "+49*"}, {"+1*", "0*"},  {"911", "112"}, {"3[1-5]xx", ""},
    {"4xxx|5xxx", "9*"}, {"6*", ""},     {"7xx", "100"}, {"8xx", ""},    {"0*", "+49*"},
};
const char* const dialled = "0301234567";
int call = 0, primary = 0;
const int caller = 1;

void set(table& t, int row, const char* column, const char* value) { t.set(row, str(column), str(value), false, false); }

void build_tables() {
    static bool built = false;
    if (built) return;
    built = true;
    for (const table_def& d : table_defs) register_columns(d);
    set(domains, 1, "name", "pbx.example");
    set(domains, 1, "country_code", "49");
    set(domains, 1, "area_code", "30");
    set(domain_alias, 1, "domain", "1");
    set(domain_alias, 1, "name", "pbx.example");
    set(users, caller, "domain", "1");
    set(users, caller, "type", "extensions");
    set(users, caller, "id", "1");
    set(users, caller, "alias", "1");
    set(users, caller, "dial_plan", "1");
    set(users, caller, "credit", "100");
    set(user_alias, 1, "user", "1");
    set(user_alias, 1, "domain", "1");
    set(user_alias, 1, "name", "40");
    set(trunks, 1, "name", "gw");
    set(trunks, 1, "domain", "1");
    set(trunks, 1, "reg_registrar", "gw.example:5080");
    set(trunks, 1, "reg_user", "acct");
    set(trunks, 1, "reg_pass", "secret");
    set(trunks, 1, "glob", "row2");
    set(trunks, 1, "cur", "EUR");
    set(rates, 1, "trunk", "1");
    set(rates, 1, "prefix", "030");
    set(rates, 1, "price", "0.10");
    set(rates, 1, "upfront", "0.05");
    set(dial_plan, 1, "name", "bench");
    set(dial_plan, 1, "domain", "1");
    for (int i = 0; i < 10; i++) {
        int e = i + 1;
        set(dial_plan_entry, e, "id", "1");
        dial_plan_entry.set(e, str("preference"), str::format("%d", 10 * e), false, false);
        set(dial_plan_entry, e, "trunk", "1");
        set(dial_plan_entry, e, "pattern", patterns[i][0]);
        set(dial_plan_entry, e, "replacement", patterns[i][1]);
    }
    call = cobjs.create_row(false);
    set(cobjs, call, "domain", "1");
    set(cobjs, call, "type", "extcall");
    set(cobjs, call, "from", "\"A\" <sip:40@pbx.example>;tag=1");
    primary = leg_create(true, str("5"), str("abc@host"), str("\"A\" <sip:40@pbx.example>;tag=1"),
                         str("<sip:0301234567@pbx.example>"), call, false);
    cobjs.set(call, str("leg"), str::format("%d", primary), false, false);
}

void BM_dial_number(benchmark::State& st) {
    build_tables();
    str number(dialled);
    for (auto _ : st) {
        int leg = 0;
        int result = cobj_dial_number(leg, call, primary, caller, number, str(), INT_MIN);
        st.PauseTiming();
        if (result != 0) st.SkipWithError("the number was not dialled");
        legs.delete_row(leg);
        {
            mutex_holder h(srv_queue_mutex);
            srv_queue.clear();
        }
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_dial_number);

void BM_dialplan_evaluate(benchmark::State& st) {
    build_tables();
    sip_uri uri = build_request_uri(str(dialled), 1);
    for (auto _ : st) {
        dialplan_result r = dialplan_evaluate(caller, uri, 0, INT_MIN, primary);
        benchmark::DoNotOptimize(r.trunk);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_dialplan_evaluate);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv,
                          "BM_dial_number", "numbers dialled (trunk call with rates, 10-entry plan)",
                          "BM_dialplan_evaluate", "dial-plan evaluations of the same number",
                          "0.5");
}
