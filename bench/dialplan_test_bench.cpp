// The dial-plan test of the editor page against the bare rewrite of the
// same rules, in one run:
//   BM_dialplan_test_answer  dialplan_test_answer for a plan of 200 entries
//                            none of which matches the number: the plan
//                            found, its entries sorted by preference, each
//                            pattern and replacement converted and applied
//   BM_bare_regex_replace    200 regex_replace calls of the same rules,
//                            built beforehand, on the same subject
// Goal: tests per second at least 0.5x the rounds of 200 bare rewrites.
#include <benchmark/benchmark.h>

#include <vector>

#include "admin/dialplan_test.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/rewrite.h"
#include "rate_reporter.h"
#include "trunkcalls/dialplan_syntax.h"

namespace {

const int entries = 200;
const char* const dialled = "0301234567";
std::vector<str> rules;

void set(table& t, int row, const char* column, const str& value) { t.set(row, str(column), value, false, false); }

// Entry i: a pattern that never matches the number (all begin with 9, 8 or
// 7 and the number with 0), in the short forms the editor offers.
str pattern_of(int i) {
    switch (i % 4) {
    case 0: return str::format("9%dxx", i);
    case 1: return str::format("8%d*", i);
    case 2: return str::format("+7%d*", i);
    default: return str::format("7%d|9%dx", i, i);
    }
}

void build_tables() {
    static bool built = false;
    if (built) return;
    built = true;
    for (const table_def& d : table_defs) register_columns(d);
    set(domains, 1, "name", str("pbx.example"));
    set(dial_plan, 1, "name", str("bench"));
    set(dial_plan, 1, "domain", str("1"));
    set(trunks, 1, "name", str("gw"));
    set(trunks, 1, "domain", str("1"));
    for (int i = 0; i < entries; i++) {
        int e = i + 1;
        set(dial_plan_entry, e, "id", str("1"));
        // Preferences out of row order, so the sort has work to do.
        set(dial_plan_entry, e, "preference", str::format("%d", (i * 37) % entries));
        set(dial_plan_entry, e, "trunk", str("1"));
        set(dial_plan_entry, e, "pattern", pattern_of(i));
        set(dial_plan_entry, e, "replacement", str(i % 2 ? "+49*" : ""));
        rules.push_back(dialplan_rule(dialplan_pattern_to_regex(pattern_of(i)),
                                      dialplan_replacement_to_uri(str(i % 2 ? "+49*" : ""))));
    }
}

void BM_dialplan_test_answer(benchmark::State& st) {
    build_tables();
    str domain("1"), name("bench"), input(dialled);
    str empty = dialplan_test_answer(domain, name, input, 1);
    if (!(empty == "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n")) st.SkipWithError("an entry matched");
    for (auto _ : st) {
        str answer = dialplan_test_answer(domain, name, input, 1);
        benchmark::DoNotOptimize(answer.length());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_dialplan_test_answer);

void BM_bare_regex_replace(benchmark::State& st) {
    build_tables();
    str subject = str(dialled) + "@localhost";
    regex_replacement_table variables;
    variables['r'] = str("localhost");
    for (auto _ : st) {
        int matched = 0;
        for (const str& rule : rules) matched += !regex_replace(subject, rule, variables).empty();
        if (matched != 0) st.SkipWithError("a rule matched");
        benchmark::DoNotOptimize(matched);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_bare_regex_replace);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv, "BM_dialplan_test_answer", "dial-plan tests (200 entries, none matching)",
                          "BM_bare_regex_replace", "rounds of 200 bare regex_replace calls of the same rules", "0.5");
}
