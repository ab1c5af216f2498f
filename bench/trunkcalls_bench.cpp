// Dial-plan evaluation against std::regex_replace, in the same run:
//   dialplan_evaluate of a 10-entry plan whose last entry matches (every
//   entry converted, its rule built and applied by the core's rewrite
//   engine, the trunk's variables read from the tables)
//   vs std::regex_replace applying the same ten rules to the same subject,
//   with the expressions compiled once beforehand (and, for reference,
//   compiled anew on every evaluation).
// The ratios are printed at the end (peer time / our time: above 1 means
// the exchange's own code is faster), with evaluations per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "config/schema.h"
#include "config/table.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/dialplan_syntax.h"

namespace {

// One dial-plan rule in the tables' own syntax, not yet a regular expression. build_tables stores
// the pairs as they stand and std_rules converts the same pairs, so an edit here reaches both
// sides of the comparison.
struct plan_entry {
    const char* pattern;
    const char* replacement;
};
// The last one matches the dialled number; the nine before do not.
const plan_entry entries[10] = {
    {"1xxx", ""},       {"2*", "+49*"},  {"+1*", "0*"},   {"911", "112"}, {"3[1-5]xx", ""},
    {"4xxx|5xxx", "9*"}, {"6*", ""},     {"7xx", "100"},  {"8xx", ""},    {"0*", "+49*"},
};
// With this number the rule 0* takes 301234567 as its star, and +49* turns that into +49301234567.
// Both result checks spell out that URI, so they must change along with the number or the last
// entry.
const char* const dialled = "0301234567";
// Goes into the trunk's row and into the std::regex templates alike, so both sides build the same
// host part.
const char* const registrar = "gw.example";
const int caller = 1;

// Must run before dialplan_evaluate. The rows get fixed ids and refer to each other by those ids
// as text: user 1 names alias 1 and dial plan 1, and each plan entry names trunk 1.
void build_tables() {
    static bool built = false;
    if (built) return;
    built = true;
    for (const table_def& d : table_defs) register_columns(d);
    domains.set(1, str("name"), str("pbx.example"), false, false);
    domain_alias.set(1, str("domain"), str("1"), false, false);
    domain_alias.set(1, str("name"), str("pbx.example"), false, false);
    users.set(caller, str("domain"), str("1"), false, false);
    users.set(caller, str("type"), str("extensions"), false, false);
    users.set(caller, str("alias"), str("1"), false, false);
    users.set(caller, str("dial_plan"), str("1"), false, false);
    user_alias.set(1, str("user"), str("1"), false, false);
    user_alias.set(1, str("domain"), str("1"), false, false);
    user_alias.set(1, str("name"), str("40"), false, false);
    trunks.set(1, str("name"), str("gw"), false, false);
    trunks.set(1, str("domain"), str("1"), false, false);
    trunks.set(1, str("reg_registrar"), str(registrar), false, false);
    dial_plan.set(1, str("name"), str("bench"), false, false);
    dial_plan.set(1, str("domain"), str("1"), false, false);
    for (int i = 0; i < 10; i++) {
        // Entry i goes into row i + 1, so the rows run from 1 to 10; the id column holds the
        // plan's number, the same for all ten.
        int e = i + 1;
        dial_plan_entry.set(e, str("id"), str("1"), false, false);
        // Preferences rise with the array, from 10 for 1xxx to 100 for 0*.
        dial_plan_entry.set(e, str("preference"), str::format("%d", 10 * e), false, false);
        dial_plan_entry.set(e, str("trunk"), str("1"), false, false);
        dial_plan_entry.set(e, str("pattern"), str(entries[i].pattern), false, false);
        dial_plan_entry.set(e, str("replacement"), str(entries[i].replacement), false, false);
    }
}

// The same ten rules in std::regex form: the converted expression, and the
// template with $1 for \1, the registrar for \r and "+" for \+.
struct std_rule {
    std::string expression;
    std::string format;
};
std::vector<std_rule> std_rules() {
    std::vector<std_rule> out;
    for (const plan_entry& e : entries) {
        std::string t = dialplan_replacement_to_uri(str(e.replacement)).to_string();
        std::string f;
        for (size_t i = 0; i < t.size(); i++) {
            // A backslash takes the next character with it; one at the very end has no partner and
            // is copied as it is. A $ in an entry would be read by std::regex as its own marker,
            // so the entries must hold none.
            if (t[i] == '\\' && i + 1 < t.size()) {
                char k = t[++i];
                if (k == '1') f += "$1";
                else if (k == 'r') f += registrar;
                else f += k;
            } else {
                f += t[i];
            }
        }
        // The order of the entries is kept, because the callers pair rules and compiled
        // expressions by index.
        out.push_back({dialplan_pattern_to_regex(str(e.pattern)).to_string(), f});
    }
    return out;
}

std::string subject() { return std::string(dialled) + "@pbx.example"; }

void BM_dialplan_evaluate(benchmark::State& st) {
    build_tables();
    sip_uri uri(str::format("sip:%s@pbx.example", str(dialled)));
    for (auto _ : st) {
        dialplan_result r = dialplan_evaluate(caller, uri, 0, dialplan_first_preference, 0);
        benchmark::DoNotOptimize(r.request_uri);
    }
    // Evaluated once more after the loop, so that the comparison costs no measured time. The
    // expected text has angle brackets, which the std::regex result lacks.
    dialplan_result r = dialplan_evaluate(caller, uri, 0, dialplan_first_preference, 0);
    if (r.request_uri != "<sip:+49301234567@gw.example;user=phone>") st.SkipWithError("wrong result");
}
BENCHMARK(BM_dialplan_evaluate);

// Untimed check of the rules: the first expression found in the subject decides, and format
// returns only its filled-in template, without the rest of the subject. No match gives an empty
// string.
std::string std_evaluate(const std::vector<std::regex>& compiled, const std::vector<std_rule>& rules,
                         const std::string& s) {
    for (size_t i = 0; i < rules.size(); i++) {
        std::smatch m;
        if (std::regex_search(s, m, compiled[i]))
            return m.format(rules[i].format, std::regex_constants::format_first_only);
    }
    return std::string();
}

void BM_std_regex_replace_precompiled(benchmark::State& st) {
    std::vector<std_rule> rules = std_rules();
    std::vector<std::regex> compiled;
    // Compiled before the timed loop, ignoring case, with compiled[i] belonging to rules[i].
    for (const std_rule& r : rules) compiled.emplace_back(r.expression, std::regex::ECMAScript | std::regex::icase);
    std::string s = subject();
    for (auto _ : st) {
        // What regex_replace does: the replacement of the first rule that
        // finds a match anywhere in the subject.
        std::string out;
        // The loop stops at the first non-empty result. The rule that hits is matched twice, by
        // the search and again by the replacement, where format_no_copy drops the text outside the
        // match.
        for (size_t i = 0; i < rules.size() && out.empty(); i++)
            if (std::regex_search(s, compiled[i]))
                out = std::regex_replace(s, compiled[i], rules[i].format,
                                         std::regex_constants::format_first_only |
                                             std::regex_constants::format_no_copy);
        benchmark::DoNotOptimize(out);
    }
    if (std_evaluate(compiled, rules, s) != "sip:+49301234567@gw.example;user=phone") st.SkipWithError("wrong result");
}
BENCHMARK(BM_std_regex_replace_precompiled);

void BM_std_regex_replace_compiled_each_time(benchmark::State& st) {
    std::vector<std_rule> rules = std_rules();
    std::string s = subject();
    for (auto _ : st) {
        std::string out;
        for (size_t i = 0; i < rules.size() && out.empty(); i++) {
            // Built inside the timed loop, so an evaluation pays for every expression up to the
            // match, which is all ten here.
            std::regex re(rules[i].expression, std::regex::ECMAScript | std::regex::icase);
            if (std::regex_search(s, re))
                out = std::regex_replace(s, re, rules[i].format,
                                         std::regex_constants::format_first_only |
                                             std::regex_constants::format_no_copy);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_std_regex_replace_compiled_each_time);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Aggregates such as medians are left out, and a repeated run overwrites the earlier time
    // under its name. A benchmark ended by SkipWithError stores nothing, so its ratio prints as
    // missing.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The unit holds while the benchmarks keep the library's default; main divides 1e9 by these
    // values.
    std::map<std::string, double> times;   // nanoseconds per iteration
};

// Divides the peer's time by ours: 500 ns for ours and 1500 ns for the peer print 3.000x.
void print_ratio(const ratio_reporter& rep, const char* label, const std::string& ours, const std::string& peer) {
    auto a = rep.times.find(ours), b = rep.times.find(peer);
    // A name is absent when a filter left the benchmark out or it failed; the last test keeps the
    // division from a zero time.
    if (a == rep.times.end() || b == rep.times.end() || a->second <= 0) {
        printf("%-62s missing\n", label);
        return;
    }
    printf("%-62s %8.3fx\n", label, b->second / a->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    // The reporter fills its times during this call, so the ratios can only be read after it.
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nRatios (peer time / our time; above 1: ours is faster)\n");
    print_ratio(rep, "10-entry plan, last matches: std::regex precompiled / ours", "BM_dialplan_evaluate",
                "BM_std_regex_replace_precompiled");
    print_ratio(rep, "  std::regex compiled on every evaluation / ours", "BM_dialplan_evaluate",
                "BM_std_regex_replace_compiled_each_time");
    auto m = rep.times.find("BM_dialplan_evaluate");
    // Nanoseconds per evaluation become a rate: 2000 ns gives 500000 per second.
    if (m != rep.times.end() && m->second > 0) printf("dial-plan evaluations per second: %.0f\n", 1e9 / m->second);
    benchmark::Shutdown();
    return 0;
}
