// Local time input against its peer in the same run:
//   local_to_utc_time over 1,000,000 local times of 2000-2037 in
//   Europe/Berlin (the stored "timezones.xml") vs glibc mktime with TZ set
//   once in this process  (goal: at least 1.0x mktime's speed, and no
//   mismatch outside the two change hours of the year).
// After the usual table the ratio and the mismatch count are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "provisioning/local_time_input.h"
#include "config/time_zones.h"

namespace {

struct local {
    int y, mo, d, h, mi, s;
};

const std::vector<local>& local_times() {
    static std::vector<local> times = [] {
        std::vector<local> v;
        std::mt19937 random(1214);
        for (int i = 0; i < 1000000; i++)
            v.push_back(local{2000 + (int)(random() % 38), 1 + (int)(random() % 12), 1 + (int)(random() % 28),
                              (int)(random() % 24), (int)(random() % 60), (int)(random() % 60)});
        return v;
    }();
    return times;
}

const str zone("Europe/Berlin");

void BM_local_to_utc_time_1M(benchmark::State& state) {
    const std::vector<local>& times = local_times();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const local& l : times) sum += local_to_utc_time(zone, l.y, l.mo, l.d, l.h, l.mi, l.s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)times.size());
}
BENCHMARK(BM_local_to_utc_time_1M)->Unit(benchmark::kMillisecond);

time_t by_mktime(const local& l) {
    struct tm tm {};
    tm.tm_year = l.y - 1900;
    tm.tm_mon = l.mo - 1;
    tm.tm_mday = l.d;
    tm.tm_hour = l.h;
    tm.tm_min = l.mi;
    tm.tm_sec = l.s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void BM_glibc_mktime_1M(benchmark::State& state) {
    const std::vector<local>& times = local_times();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const local& l : times) sum += (uint64_t)by_mktime(l);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)times.size());
}
BENCHMARK(BM_glibc_mktime_1M)->Unit(benchmark::kMillisecond);

// The change hours: local 02:00 to 03:00 on the last Sunday of March and
// of October (the skipped and the repeated hour).
bool change_hour(const local& l) {
    if ((l.mo != 3 && l.mo != 10) || l.d < 25 || l.h != 2) return false;
    struct tm tm {};
    tm.tm_year = l.y - 1900;
    tm.tm_mon = l.mo - 1;
    tm.tm_mday = l.d;
    tm.tm_hour = 12;
    time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    return tm.tm_wday == 0;
}

class time_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // The stored file of the source tree: TOLVARD_SOURCE_DIR, else beside
    // this source file (relative to the build directory), else the current
    // directory.
    std::string here = __FILE__;
    here = here.substr(0, here.rfind('/') + 1);
    std::vector<std::string> places{here + "../webfiles/timezones.xml", "webfiles/timezones.xml"};
    if (const char* dir = getenv("TOLVARD_SOURCE_DIR")) places.insert(places.begin(), std::string(dir) + "/webfiles/timezones.xml");
    int zones = 0;
    for (const std::string& place : places) {
        std::ifstream in(place);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        zones = read_time_zones(str::from(text.str()));
        break;
    }
    if (zones < 1) {
        fprintf(stderr, "webfiles/timezones.xml not found or without zones (run from the build directory)\n");
        return 1;
    }
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    benchmark::Initialize(&argc, argv);
    time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    long mismatches = 0, skipped = 0;
    for (const local& l : local_times()) {
        if (change_hour(l)) {
            skipped++;
            continue;
        }
        if ((time_t)local_to_utc_time(zone, l.y, l.mo, l.d, l.h, l.mi, l.s) != by_mktime(l)) mismatches++;
    }
    auto& t = rep.times;
    printf("\nRatios\n");
    if (t.count("BM_local_to_utc_time_1M") && t.count("BM_glibc_mktime_1M"))
        printf("local_to_utc_time speed / glibc mktime speed, 10^6 local times: %.2fx (goal: at least 1.0x)\n",
               t["BM_glibc_mktime_1M"] / t["BM_local_to_utc_time_1M"]);
    printf("mismatches outside the change hours: %ld of %ld (goal: 0); change hours left out: %ld\n", mismatches,
           (long)local_times().size() - skipped, skipped);
    benchmark::Shutdown();
    return mismatches == 0 ? 0 : 1;
}
