// Console reporters that also keep what each benchmark measured, by name,
// so a benchmark program can print the ratio its goal is stated in.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class rate_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && !r.error_occurred) rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The same for CPU time: each benchmark's CPU nanoseconds per iteration, by
// name (iteration runs only).
class cpu_time_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// The main of a program whose goal is the ratio of two rates: runs the
// benchmarks, prints both rates with their labels and their ratio against
// the goal (shown as "goal >= <goal>x", with the given decimals).
inline int run_rate_ratio(int argc, char** argv, const char* measured, const char* measured_label,
                          const char* against, const char* against_label, const char* goal, int decimals = 2) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double a = rep.rate[measured], b = rep.rate[against];
    printf("\n%-58s %10.0f /s\n", measured_label, a);
    printf("%-58s %10.0f /s\n", against_label, b);
    if (b > 0) printf("%-58s %10.*fx (goal >= %sx)\n", "ratio", decimals, a / b, goal);
    benchmark::Shutdown();
    return 0;
}

// A benchmark's rate by name: the median of its repetitions when it ran
// repeated, else its only run.
inline double median_rate(rate_reporter& rep, const std::string& name) {
    auto m = rep.rate.find(name + "_median");
    return m != rep.rate.end() ? m->second : rep.rate[name];
}

// The main of a program whose goal bounds a cost: runs the benchmarks,
// prints both rates (per `unit`) with their labels and how many times the
// measured operation's time is the time of what it is measured against,
// against the goal ("goal <= <goal>x").
inline int run_cost_ratio(int argc, char** argv, const char* measured, const char* measured_label,
                          const char* against, const char* against_label, const char* ratio_label,
                          const char* goal, const char* unit = "/s") {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double a = median_rate(rep, measured), b = median_rate(rep, against);
    printf("\n%-58s %10.0f %s\n", measured_label, a, unit);
    printf("%-58s %10.0f %s\n", against_label, b, unit);
    if (a > 0) printf("%-58s %10.2fx (goal <= %sx)\n", ratio_label, b / a, goal);
    benchmark::Shutdown();
    return 0;
}
