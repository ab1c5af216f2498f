// The cost of durable row files, each against its peer in the same run:
//  - table::save_row of an extension row (temporary file synced, renamed,
//    directory synced) vs the same save with the syncs switched off (as for
//    registrations) and vs the bare open/write/rename of the same bytes:
//    the difference is what durability costs per saved row;
//  - table::set with save on a run-time table (never stored) vs a plain
//    std::map insert: run-time rows touch no file at all.
// The files go to a scratch directory below the current directory (or
// TOLVARD_BENCH_DIR), so run it on the disk the exchange will use: on a
// tmpfs a sync costs nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "config/table.h"

namespace {

const int rows = 100;
const char* const columns[] = {"password", "web_pass", "first_name", "display_name", "email_address",
                               "mb_pin",   "cfa",      "cfb",        "mac",          "tz"};

std::string& scratch() {
    static std::string dir = [] {
        const char* base = getenv("TOLVARD_BENCH_DIR");
        std::string tmpl = std::string(base ? base : ".") + "/storage-bench.XXXXXX";
        char* d = mkdtemp(&tmpl[0]);
        return std::string(d ? d : ".");
    }();
    return dir;
}

table* make_table(const char* dir, bool sync) {
    table* t = new table(true);
    t->set_sync_writes(sync);
    for (const char* c : columns) t->add_field(c, false);
    read_table(*t, str::from(scratch() + "/" + dir), 0, 0);
    for (int r = 1; r <= rows; r++) {
        for (const char* c : columns) t->set(r, c, str::format("%s-value-%d", c, r), false, false);
        t->save_row(r, false);
    }
    return t;
}

table& stored_table() {
    static table* t = make_table("extensions", true);
    return *t;
}

table& unsynced_table() {
    static table* t = make_table("registrations", false);
    return *t;
}

void save_rows(benchmark::State& st, table& t) {
    int n = 0;
    for (auto _ : st) {
        int r = n % rows + 1;
        t.set(r, "display_name", str::format("Extension %d", n++), true, false);
    }
    st.SetItemsProcessed(n);
}

void BM_save_row_synced(benchmark::State& st) { save_rows(st, stored_table()); }
BENCHMARK(BM_save_row_synced)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_save_row_unsynced(benchmark::State& st) { save_rows(st, unsynced_table()); }
BENCHMARK(BM_save_row_unsynced)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_peer_replace_unsynced(benchmark::State& st) {
    table& t = stored_table();
    std::string d = scratch() + "/peer";
    std::filesystem::create_directories(d);
    int n = 0;
    for (auto _ : st) {
        int r = n++ % rows + 1;
        str text = t.row_file_text(r);
        std::string path = d + "/" + std::to_string(r) + ".xml", tmp = d + "/~" + std::to_string(r) + ".xml.tmp";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::string_view v = text.view();
        if (write(fd, v.data(), v.size()) != (ssize_t)v.size()) st.SkipWithError("write");
        close(fd);
        rename(tmp.c_str(), path.c_str());
    }
    st.SetItemsProcessed(n);
}
BENCHMARK(BM_peer_replace_unsynced)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_runtime_row_set(benchmark::State& st) {
    static table t(false);
    static bool ready = [] {
        for (const char* c : columns) t.add_field(c, false);
        read_table(t, str::from(scratch() + "/runtime"), 0, 0);
        return true;
    }();
    (void)ready;
    int n = 0;
    for (auto _ : st) t.set(n++ % rows + 1, "display_name", str("x"), true, false);
    if (std::filesystem::exists(scratch() + "/runtime")) st.SkipWithError("a run-time table wrote files");
}
BENCHMARK(BM_runtime_row_set)->Unit(benchmark::kMicrosecond);

void BM_peer_map_insert(benchmark::State& st) {
    std::map<int, std::string> m;
    int n = 0;
    for (auto _ : st) m[n++ % rows + 1] = "x";
    benchmark::DoNotOptimize(m.size());
}
BENCHMARK(BM_peer_map_insert)->Unit(benchmark::kMicrosecond);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) {
            std::string name = r.benchmark_name();
            times[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto ratio = [&](const char* a, const char* b) {
        if (!rep.times.count(a) || !rep.times.count(b)) return;
        std::printf("ratio %s / %s = %.1f (%.3f us against %.3f us per row)\n", a, b, rep.times[a] / rep.times[b],
                    rep.times[a], rep.times[b]);
    };
    ratio("BM_save_row_synced", "BM_save_row_unsynced");
    ratio("BM_save_row_synced", "BM_peer_replace_unsynced");
    ratio("BM_save_row_unsynced", "BM_peer_replace_unsynced");
    ratio("BM_runtime_row_set", "BM_peer_map_insert");
    std::error_code ec;
    std::filesystem::remove_all(scratch(), ec);
    benchmark::Shutdown();
    return 0;
}
