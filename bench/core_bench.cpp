// Core runtime benchmarks, each against its peer in the same run:
//   copying a 1 KiB str            vs std::string  (goal: str at least 5x faster)
//   1M one-byte appends to a str   vs std::string  (goal: str no worse than 2x slower)
//   str::format("%s:%d")           vs snprintf
//   32-byte operator new/delete (the pool) vs glibc malloc/free, 1 and 4 threads
//   a 200-byte str made, copied twice and dropped, on 4 threads at once, and
//   4 threads copying and dropping one shared str   vs std::string doing the
//   same (whose buffers come from the same pool through operator new)
//   a 16-hex-digit tag (random_hex)  vs one getrandom call per tag
// After the usual table the ratios are printed (peer time / our time: above 1
// means the exchange's own code is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <sys/random.h>

#include "core/random.h"
#include "core/str.h"

static void BM_StrCopy1K(benchmark::State& state) {
    str src('x', 1024);
    for (auto _ : state) {
        str c(src);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_StrCopy1K);

static void BM_StdStringCopy1K(benchmark::State& state) {
    std::string src(1024, 'x');
    for (auto _ : state) {
        std::string c(src);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_StdStringCopy1K);

static void BM_StrAppend1M(benchmark::State& state) {
    for (auto _ : state) {
        str s;
        for (int i = 0; i < 1000000; i++) s += 'a';
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_StrAppend1M)->Unit(benchmark::kMillisecond);

static void BM_StdStringAppend1M(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 1000000; i++) s += 'a';
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_StdStringAppend1M)->Unit(benchmark::kMillisecond);

static void BM_StrFormat(benchmark::State& state) {
    str host("pbx.example.com");
    int port = 5060;
    for (auto _ : state) {
        str r = str::format("%s:%d", host, port);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StrFormat);

static void BM_Snprintf(benchmark::State& state) {
    const char* host = "pbx.example.com";
    int port = 5060;
    char buf[64];
    for (auto _ : state) {
        int n = snprintf(buf, sizeof buf, "%s:%d", host, port);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_Snprintf);

static void BM_PoolNewDelete32(benchmark::State& state) {
    for (auto _ : state) {
        void* p = ::operator new(32);
        benchmark::DoNotOptimize(p);
        ::operator delete(p);
    }
}
BENCHMARK(BM_PoolNewDelete32)->Threads(1)->Threads(4)->UseRealTime();

// malloc and free are called directly: operator new is the pool.
static void BM_MallocFree32(benchmark::State& state) {
    for (auto _ : state) {
        void* p = malloc(32);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_MallocFree32)->Threads(1)->Threads(4)->UseRealTime();

// What a message's handling does with its texts: made once, copied into a
// couple of places, all dropped; every thread on its own strings.
static void BM_StrMakeCopyDrop(benchmark::State& state) {
    const std::string text(200, 'm');
    for (auto _ : state) {
        str made = str::from(text);
        str a(made), b(made);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_StrMakeCopyDrop)->Threads(4)->UseRealTime();

static void BM_StdStringMakeCopyDrop(benchmark::State& state) {
    const std::string text(200, 'm');
    for (auto _ : state) {
        std::string made(text);
        std::string a(made), b(made);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_StdStringMakeCopyDrop)->Threads(4)->UseRealTime();

// One str (a setting, a constant) copied and dropped by every thread.
static const str shared_text('s', 200);
static const std::string shared_std_text(200, 's');

static void BM_StrCopySharedAcrossThreads(benchmark::State& state) {
    for (auto _ : state) {
        str c(shared_text);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_StrCopySharedAcrossThreads)->Threads(4)->UseRealTime();

static void BM_StdStringCopySharedAcrossThreads(benchmark::State& state) {
    for (auto _ : state) {
        std::string c(shared_std_text);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_StdStringCopySharedAcrossThreads)->Threads(4)->UseRealTime();

static void BM_RandomHexTag(benchmark::State& state) {
    for (auto _ : state) {
        str tag = random_hex(16);
        benchmark::DoNotOptimize(tag);
    }
}
BENCHMARK(BM_RandomHexTag);

// The way tags were made before: one system call for each.
static void BM_GetrandomHexTag(benchmark::State& state) {
    static const char digits[] = "0123456789abcdef";
    for (auto _ : state) {
        unsigned char b[8];
        if (getrandom(b, sizeof b, 0) != (ssize_t)sizeof b) state.SkipWithError("getrandom");
        str tag(nullptr, 16);
        char* out = tag.writable_data();
        for (int i = 0; i < 8; i++) {
            out[2 * i] = digits[b[i] >> 4];
            out[2 * i + 1] = digits[b[i] & 15];
        }
        benchmark::DoNotOptimize(tag);
    }
}
BENCHMARK(BM_GetrandomHexTag);

namespace {

// Keeps the time per iteration of every run so the ratios can be printed.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void print_ratio(const ratio_reporter& rep, const char* label, const std::string& ours, const std::string& peer) {
    auto a = rep.times.find(ours), b = rep.times.find(peer);
    if (a == rep.times.end() || b == rep.times.end() || a->second <= 0) return;
    printf("%-44s %6.2fx\n", label, b->second / a->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nRatios (peer time / str time; above 1: str is faster)\n");
    print_ratio(rep, "copy 1 KiB: std::string / str", "BM_StrCopy1K", "BM_StdStringCopy1K");
    print_ratio(rep, "1M one-byte appends: std::string / str", "BM_StrAppend1M", "BM_StdStringAppend1M");
    print_ratio(rep, "format \"%s:%d\": snprintf / str::format", "BM_StrFormat", "BM_Snprintf");
    print_ratio(rep, "new/delete 32 B, 1 thread: malloc / pool", "BM_PoolNewDelete32/real_time/threads:1",
                "BM_MallocFree32/real_time/threads:1");
    print_ratio(rep, "new/delete 32 B, 4 threads: malloc / pool", "BM_PoolNewDelete32/real_time/threads:4",
                "BM_MallocFree32/real_time/threads:4");
    print_ratio(rep, "16-digit tag: getrandom per tag / random_hex", "BM_RandomHexTag", "BM_GetrandomHexTag");
    print_ratio(rep, "make, copy 2x, drop, 4 threads: std::string / str",
                "BM_StrMakeCopyDrop/real_time/threads:4", "BM_StdStringMakeCopyDrop/real_time/threads:4");
    print_ratio(rep, "copy one shared, 4 threads: std::string / str",
                "BM_StrCopySharedAcrossThreads/real_time/threads:4",
                "BM_StdStringCopySharedAcrossThreads/real_time/threads:4");
    benchmark::Shutdown();
    return 0;
}
