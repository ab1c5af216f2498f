// Money arithmetic and rate look-ups, each against its peer in the same run:
//   decimal_add and decimal_sub on money texts (read, added digit-exactly,
//   written back as a text) vs double arithmetic on the same values with
//   snprintf("%.2f") writing the result; goal at least 0.5x;
//   find_rate on a trunk with 50,000 rows vs a trunk with 50 rows (numbers
//   of the same form, matching at the same prefix length, 50 rows of each
//   trunk reached); goal at least 0.5x (indexed look-ups, no scans).
// The ratios are printed at the end (ours per second / peer per second; the
// medians when run with --benchmark_repetitions, best with
// --benchmark_enable_random_interleaving=true on a loaded machine).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/schema.h"
#include "config/table.h"
#include "trunkcalls/money.h"
#include "trunkcalls/rates.h"
#include "rate_reporter.h"

namespace {

struct money_pair {
    str a, b;
    double x, y;
};

// Balances and prices of the kinds a charged call meets.
std::vector<money_pair> money_pairs() {
    std::vector<money_pair> out;
    for (int i = 0; i < 64; i++) {
        int cents_a = 1 + i * 7919 % 100000, cents_b = 1 + i * 104729 % 500;
        char a[32], b[32];
        snprintf(a, sizeof a, "%d.%02d", cents_a / 100, cents_a % 100);
        snprintf(b, sizeof b, "%d.%02d", cents_b / 100, cents_b % 100);
        out.push_back({str(a), str(b), cents_a / 100.0, cents_b / 100.0});
    }
    return out;
}

// One money operation over the 64 pairs, with a check of one known result.
void run_money_op(benchmark::State& st, str (*op)(const str&, const str&), const char* a, const char* b,
                  const char* expected) {
    std::vector<money_pair> v = money_pairs();
    size_t i = 0;
    for (auto _ : st) {
        const money_pair& p = v[i++ & 63];
        str r = op(p.a, p.b);
        benchmark::DoNotOptimize(r);
    }
    st.SetItemsProcessed(st.iterations());
    if (op(str(a), str(b)) != expected) st.SkipWithError("wrong result");
}

void BM_decimal_add(benchmark::State& st) { run_money_op(st, decimal_add, "0.99", "0.01", "1.00"); }
BENCHMARK(BM_decimal_add);

void BM_decimal_sub(benchmark::State& st) { run_money_op(st, decimal_sub, "0.10", "0.20", "-1.90"); }
BENCHMARK(BM_decimal_sub);

void BM_double_add_snprintf(benchmark::State& st) {
    std::vector<money_pair> v = money_pairs();
    size_t i = 0;
    char buf[64];
    for (auto _ : st) {
        const money_pair& p = v[i++ & 63];
        double r = p.x;
        benchmark::DoNotOptimize(r);
        int n = snprintf(buf, sizeof buf, "%.2f", r + p.y);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_double_add_snprintf);

void BM_double_sub_snprintf(benchmark::State& st) {
    std::vector<money_pair> v = money_pairs();
    size_t i = 0;
    char buf[64];
    for (auto _ : st) {
        const money_pair& p = v[i++ & 63];
        double r = p.x;
        benchmark::DoNotOptimize(r);
        int n = snprintf(buf, sizeof buf, "%.2f", r - p.y);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_double_sub_snprintf);

// Trunk 1: 50,000 rows "4910000" to "4959999" and a "*" row; trunk 2: 50
// rows "3310000" to "3310049" and a "*" row. Every number has 11 digits
// and matches at prefix length 7.
const int big_trunk = 1, small_trunk = 2, big_rows = 50000, small_rows = 50;

void build_rates() {
    static bool built = false;
    if (built) return;
    built = true;
    for (const table_def& d : table_defs) register_columns(d);
    auto add = [](int trunk, const str& prefix) {
        int r = rates.create_row(false);
        rates.set(r, str("trunk"), str::format("%d", trunk), false, false);
        rates.set(r, str("prefix"), prefix, false, false);
        rates.set(r, str("price"), str("0.05"), false, false);
    };
    for (int i = 0; i < big_rows; i++) add(big_trunk, str::format("49%d", 10000 + i));
    add(big_trunk, str("*"));
    for (int i = 0; i < small_rows; i++) add(small_trunk, str::format("33%d", 10000 + i));
    add(small_trunk, str("*"));
}

// 256 numbers reaching 50 rows spread over the trunk's table, so that both
// trunks are measured with the same working set and only the size of the
// table differs.
std::vector<str> numbers(const char* country, int rows) {
    std::vector<str> out;
    for (int i = 0; i < 256; i++)
        out.push_back(str::format("%S%d%d", country, 10000 + (i * 7919) % 50 * (rows / 50), 1000 + i));
    return out;
}

void run_find_rate(benchmark::State& st, int trunk, const std::vector<str>& v) {
    size_t i = 0;
    for (auto _ : st) {
        int r = find_rate(trunk, v[i++ & 255]);
        benchmark::DoNotOptimize(r);
    }
    st.SetItemsProcessed(st.iterations());
    for (const str& n : v)
        if (rates.get(find_rate(trunk, n), str("prefix")) != n.left(7)) st.SkipWithError("wrong row");
}

void BM_find_rate_50000_rows(benchmark::State& st) {
    build_rates();
    run_find_rate(st, big_trunk, numbers("49", big_rows));
}
BENCHMARK(BM_find_rate_50000_rows);

// For reference: the same trunk with 256 of its rows reached, a working set
// five times larger (cache misses, not the size of the table).
void BM_find_rate_50000_rows_256_reached(benchmark::State& st) {
    build_rates();
    std::vector<str> v;
    for (int i = 0; i < 256; i++) v.push_back(str::format("49%d%d", 10000 + (i * 7919) % big_rows, 1000 + i));
    run_find_rate(st, big_trunk, v);
}
BENCHMARK(BM_find_rate_50000_rows_256_reached);

void BM_find_rate_50_rows(benchmark::State& st) {
    build_rates();
    run_find_rate(st, small_trunk, numbers("33", small_rows));
}
BENCHMARK(BM_find_rate_50_rows);

// With --benchmark_repetitions the medians are compared.
void print_ratio(const rate_reporter& rep, const char* label, const std::string& ours, const std::string& peer) {
    auto a = rep.rate.find(ours + "_median"), b = rep.rate.find(peer + "_median");
    if (a == rep.rate.end() || b == rep.rate.end()) a = rep.rate.find(ours), b = rep.rate.find(peer);
    if (a == rep.rate.end() || b == rep.rate.end() || b->second <= 0) {
        printf("%-58s missing\n", label);
        return;
    }
    printf("%-58s %8.3fx  (%.0f / s)\n", label, a->second / b->second, a->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nRatios (ours per second / peer per second; goal at least 0.5x)\n");
    print_ratio(rep, "decimal_add / double + snprintf(\"%.2f\")", "BM_decimal_add", "BM_double_add_snprintf");
    print_ratio(rep, "decimal_sub / double - snprintf(\"%.2f\")", "BM_decimal_sub", "BM_double_sub_snprintf");
    print_ratio(rep, "find_rate, 50,000 rows / 50 rows", "BM_find_rate_50000_rows", "BM_find_rate_50_rows");
    print_ratio(rep, "  (50,000 rows, 256 of them reached / 50 rows)", "BM_find_rate_50000_rows_256_reached",
                "BM_find_rate_50_rows");
    benchmark::Shutdown();
    return 0;
}
