// Web decoding and session benchmarks, each against its peer in the same run:
//   parse_query_string over 1 MB (25,000 pairs, and one field) vs memcpy of the same bytes  (goal: at least 1/15 of memcpy's speed)
//   a session lookup among 100,000      vs std::map<std::string, int>::find on the same ids  (goal: at most 5x its time)
// After the usual table the ratios are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/random.h"
#include "web/form_decoding.h"
#include "web/web_sessions.h"

namespace {

// The field number wraps at 200, so the many pairs share only 200 distinct names, field0 to
// field199. Each pair carries a plus and two percent escapes, which keeps the decoder off a plain
// copy.
std::string megabyte_query() {
    std::string q;
    // The size is tested before each pair is added, so the text ends with a whole pair and passes
    // 1,000,000 bytes by less than one pair.
    for (int i = 0; q.size() < 1000000; i++)
        q += "field" + std::to_string(i % 200) + "=some+value%20with%41escapes" + std::to_string(i) + "&";
    return q;
}

void BM_parse_query_string_1MB(benchmark::State& state) {
    str text = str::from(megabyte_query());
    for (auto _ : state) {
        // A fresh map for each pass makes every parse insert from empty; building and freeing it
        // is part of the measured time.
        std::map<str, str> fields;
        parse_query_string(text, fields);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * text.length());
}
BENCHMARK(BM_parse_query_string_1MB);

// One field of 1 MB (an uploaded text posted URL-encoded).
void BM_parse_query_string_1MB_one_field(benchmark::State& state) {
    // With no ampersand in the text it stays a single pair, and each 69-byte piece holds one plus
    // and one escape, so long plain runs dominate.
    std::string q = "data=";
    while (q.size() < 1000000) q += "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_.-+%20";
    str text = str::from(q);
    for (auto _ : state) {
        std::map<str, str> fields;
        parse_query_string(text, fields);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * text.length());
}
BENCHMARK(BM_parse_query_string_1MB_one_field);

void BM_memcpy_1MB(benchmark::State& state) {
    std::string text = megabyte_query();
    std::vector<char> out(text.size());
    for (auto _ : state) {
        memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_memcpy_1MB);

// The ids are made on the first call and kept, so both lookup benchmarks search the same set; each
// caller gets its own copy.
std::vector<std::string> session_ids() {
    static std::vector<std::string> ids;
    if (ids.empty())
        for (int i = 0; i < 100000; i++) ids.push_back(random_string(20).to_string());
    return ids;
}

void BM_session_lookup_100k(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // flag keeps the sessions from being created again.
    static bool made = false;
    std::vector<std::string> ids = session_ids();
    std::vector<str> keys;
    for (auto& id : ids) keys.push_back(str::from(id));
    if (!made) {
        for (auto& k : keys) create_http_session(http_session(2), k);
        made = true;
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_http_session(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_session_lookup_100k);

void BM_std_map_find_100k(benchmark::State& state) {
    std::vector<std::string> ids = session_ids();
    std::map<std::string, int> m;
    // Filled before the timed loop, so only the finds are measured.
    for (size_t k = 0; k < ids.size(); k++) m[ids[k]] = (int)k;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(ids[i]));
        if (++i == ids.size()) i = 0;
    }
}
BENCHMARK(BM_std_map_find_100k);

class time_reporter : public benchmark::ConsoleReporter {
public:
    // Keeps the time per iteration of plain runs, leaving out aggregates such as means, then hands
    // everything on for the usual table. A repeated benchmark keeps its last run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto& t = rep.times;
    printf("\nRatios\n");
    // A benchmark filter can leave out either side, and indexing a missing name would insert a
    // zero time. Both texts have the same length, so the time ratio is the inverse speed ratio:
    // 600 over 50 prints 1/12.0, within the goal.
    if (t.count("BM_parse_query_string_1MB") && t.count("BM_memcpy_1MB"))
        printf("parse_query_string speed / memcpy speed, 1 MB: 1/%.1f (goal: 1/15 or better)\n",
               t["BM_parse_query_string_1MB"] / t["BM_memcpy_1MB"]);
    if (t.count("BM_parse_query_string_1MB_one_field") && t.count("BM_memcpy_1MB"))
        printf("  the same, one field of 1 MB: 1/%.1f\n", t["BM_parse_query_string_1MB_one_field"] / t["BM_memcpy_1MB"]);
    // Here the times are divided directly, so 250 ns against 100 ns prints 2.50x.
    if (t.count("BM_session_lookup_100k") && t.count("BM_std_map_find_100k"))
        printf("session lookup / std::map<std::string,int>::find, 100,000 ids: %.2fx (goal: at most 5x)\n",
               t["BM_session_lookup_100k"] / t["BM_std_map_find_100k"]);
    benchmark::Shutdown();
    return 0;
}
