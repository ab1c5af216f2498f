// Listing a mailbox of 10 000 messages (load_message_list: the account's
// rows in id order, a size check of each WAV file, the two groups and the
// counters) against its floor: a plain stat() loop over the same 10 000
// files. Printed after the table: both rates and the time ratio (listing
// time / stat time); goal at most 1.5x.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/schema.h"
#include "config/table.h"
#include "core/file.h"
#include "messaging/voice_messages.h"
#include "rate_reporter.h"

namespace {

// Both benchmarks work on this many messages, and it is also the item count that turns their
// timings into messages and files per second.
const int count = 10000;
const int account = 7;
// Stays empty until the scratch directory exists; main() removes the directory only when this is
// set.
std::string work_dir;

// Called by both benchmarks. The library may call a benchmark function several times while it
// settles the iteration count, so the static flag keeps the 10,000 rows and files from being made
// again.
void build_mailbox() {
    static bool built = false;
    if (built) return;
    built = true;
    // mkdtemp() writes the final name over the X characters, so this has to be a writable array.
    // After chdir() the relative "recordings/" names lead into the scratch directory.
    char dir[] = "/tmp/tolvard-msgbench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("scratch directory");
        exit(1);
    }
    work_dir = dir;
    for (const table_def& d : table_defs) register_columns(d);
    make_directories(str("recordings/x"));
    for (int i = 1; i <= count; i++) {
        messages.set(i, str("user"), str::format("%d", account), false, false);
        messages.set(i, str("start"), str("1700000000.0"), false, false);
        // Multiples of 3 are not new and multiples of 11 are urgent: message 33 is both urgent and
        // old, message 22 urgent and new. The listing thus has old, new and urgent messages to
        // sort out.
        messages.set(i, str("new"), str(i % 3 ? "true" : "false"), false, false);
        messages.set(i, str("urgent"), str(i % 11 ? "" : "urgent"), false, false);
        messages.set(i, str("type"), str("vmail"), false, false);
        str file = str::format("recordings/msg%d.wav", i);
        messages.set(i, str("filename"), file, false, false);
        FILE* f = fopen(file.c_str(), "wb");
        if (!f) {
            perror("message file");
            exit(1);
        }
        // Writes 16 bytes without a terminator, so the files are small but not empty.
        fputs("RIFF....WAVEfmt ", f);
        fclose(f);
    }
}

void BM_load_message_list(benchmark::State& st) {
    build_mailbox();
    size_t length = 0;
    for (auto _ : st) {
        message_counts c;
        str list = load_message_list(account, c);
        length += list.length();
        benchmark::DoNotOptimize(c);
    }
    // Without this check a listing that returned nothing would pass as a very fast one.
    if (length == 0) st.SkipWithError("empty listing");
    st.SetItemsProcessed(st.iterations() * count);
}
BENCHMARK(BM_load_message_list)->Unit(benchmark::kMillisecond);

void BM_stat_loop(benchmark::State& st) {
    build_mailbox();
    std::vector<std::string> names;
    // These names must stay the same as those written by build_mailbox(), or stat() fails and adds
    // nothing. They are built before the timed loop, so only the stat() calls and the sum are
    // measured.
    for (int i = 1; i <= count; i++) names.push_back("recordings/msg" + std::to_string(i) + ".wav");
    for (auto _ : st) {
        long long total = 0;
        for (const std::string& n : names) {
            struct stat s;
            if (stat(n.c_str(), &s) == 0) total += s.st_size;
        }
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations() * count);
}
BENCHMARK(BM_stat_loop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double ours = rep.rate["BM_load_message_list"], peer = rep.rate["BM_stat_loop"];
    printf("\n%-58s %10.0f /s\n", "load_message_list, messages listed", ours);
    printf("%-58s %10.0f /s\n", "stat() loop, files", peer);
    // Both figures are rates, so the time ratio is the peer's rate over ours: 2,000,000 files/s
    // against 1,600,000 messages/s gives 1.25x.
    if (ours > 0) printf("%-58s %10.2fx (goal <= 1.5x)\n", "time ratio (listing / stat loop)", peer / ours);
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so clean-up cannot abort
    // the run after the results are printed.
    if (!work_dir.empty()) std::filesystem::remove_all(work_dir, ignored);
    return 0;
}
