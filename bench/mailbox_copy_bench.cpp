// Copying a 5 MB voicemail message to a hunt group of 30 extensions
// (mailbox::send_copy: 30 new rows, 30 files of their own written through
// a synced temporary file, the e-mail and message-waiting recount of each
// copy) against its peer: 30 runs of `cp` copying the same file. Printed
// after the table: both rates and the time ratio (send_copy time / cp
// time); goal at most 1.2x.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "config/table.h"
#include "core/file.h"
#include "messaging/mailbox.h"
#include "rate_reporter.h"

// Passed to posix_spawnp, so that `cp` runs with this process's environment.
extern char** environ;

namespace {

const int members = 30;
const int message_bytes = 5 * 1024 * 1024;
// Stays empty until build has made and entered the scratch directory; main removes the directory
// only if this is set.
std::string work_dir;
// `owner` and `group` are rows of `users`, `message` is a row of `messages`; build fills all
// three.
int owner = 0, group = 0, message = 0;

str dec(int n) { return str::format("%d", n); }

// The caller creates the row `record` in the table that `type` names; this adds the account and
// its alias and links the two both ways.
int add_account(int domain, const std::string& name, const char* type, int record) {
    int alias = user_alias.create_row(false);
    int u = users.create_row(false);
    user_alias.set(alias, str("user"), dec(u), false, false);
    user_alias.set(alias, str("domain"), dec(domain), false, false);
    user_alias.set(alias, str("name"), str::from(name), false, false);
    users.set(u, str("type"), str(type), false, false);
    users.set(u, str("id"), dec(record), false, false);
    users.set(u, str("domain"), dec(domain), false, false);
    users.set(u, str("alias"), dec(alias), false, false);
    return u;
}

// Runs once per process, whichever benchmark comes first, so both copy the same source file. It
// also changes the working directory, which is what places the relative "recordings/" paths of
// both benchmarks in the scratch directory.
void build() {
    static bool built = false;
    if (built) return;
    built = true;
    char dir[] = "/tmp/tolvard-copybench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("scratch directory");
        exit(1);
    }
    work_dir = dir;
    reset_tables();
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("bench.example"), false, false);
    int alias = domain_alias.create_row(false);
    domain_alias.set(alias, str("domain"), dec(domain), false, false);
    domain_alias.set(alias, str("name"), str("bench.example"), false, false);
    owner = add_account(domain, "100", "extensions", extensions.create_row(false));
    std::string stages[3];
    for (int i = 0; i < members; i++) {
        std::string name = std::to_string(200 + i);
        add_account(domain, name, "extensions", extensions.create_row(false));
        std::string& s = stages[i % 3];
        // Members are dealt out in turn, names separated by spaces: stage one gets 200, 203 ...
        // 227, ten names, and the other two stages ten each.
        s += s.empty() ? name : " " + name;
    }
    int hunt = hunts.create_row(false);
    hunts.set(hunt, str("st1_ext"), str::from(stages[0]), false, false);
    hunts.set(hunt, str("st2_ext"), str::from(stages[1]), false, false);
    hunts.set(hunt, str("st3_ext"), str::from(stages[2]), false, false);
    group = add_account(domain, "500", "hunts", hunt);
    make_directories(str("recordings/x"));
    std::string audio(message_bytes, '\0');
    // Fills the file with varying bytes instead of zeros: the low eight bits give 7, 138, 13 and
    // so on, repeating after 256 bytes.
    for (size_t i = 0; i < audio.size(); i++) audio[i] = char(i * 131 + 7);
    message = messages.create_row(false);
    messages.set(message, str("user"), dec(owner), false, false);
    messages.set(message, str("filename"), str("recordings/source.wav"), false, false);
    messages.set(message, str("type"), str("vmail"), false, false);
    if (!write_file(str::from(audio), str("recordings/source.wav"))) {
        perror("message file");
        exit(1);
    }
}

void BM_send_copy(benchmark::State& st) {
    build();
    for (auto _ : st) {
        if (!mailbox::send_copy(group, owner, message, str("500"))) st.SkipWithError("no copy");
        st.PauseTiming();
        // Untimed clean-up, which brings the tables and the disk back to the source message alone;
        // otherwise each pass would leave another 150 MiB behind. The source row must be skipped,
        // or the next pass would have nothing to copy. The file goes before its row, because the
        // row holds its name.
        for (int row : messages.select(str("type"), str("vmail"), 1000, 0, false)) {
            if (row == message) continue;
            remove_file(messages.get(row, str("filename")), true);
            messages.delete_row(row);
        }
        st.ResumeTiming();
    }
    // Counts copies, not passes, so that the rate compares directly with that of BM_cp: 10 passes
    // are 300 items.
    st.SetItemsProcessed(st.iterations() * members);
}
// Wall-clock time is needed because waiting for the disk, and the work of the `cp` child processes
// in the peer, would not show in this process's CPU time. It also adds the "/real_time" that main
// uses in its look-ups.
BENCHMARK(BM_send_copy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cp(benchmark::State& st) {
    build();
    for (auto _ : st) {
        for (int i = 0; i < members; i++) {
            std::string to = "recordings/cp" + std::to_string(i) + ".wav";
            const char* argv[] = {"cp", "recordings/source.wav", to.c_str(), nullptr};
            pid_t pid;
            int status = 0;
            // The copies run one after another, each awaited before the next starts. If the spawn
            // fails, `||` stops before waitpid, as `pid` is then not set. A nonzero status covers
            // both an error exit and a death by signal.
            if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
                waitpid(pid, &status, 0) != pid || status != 0)
                st.SkipWithError("cp failed");
        }
        st.PauseTiming();
        // Removed outside the timing, so that `cp` creates new files in each pass instead of
        // overwriting old ones.
        for (int i = 0; i < members; i++) unlink(("recordings/cp" + std::to_string(i) + ".wav").c_str());
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * members);
}
BENCHMARK(BM_cp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double ours = rep.rate["BM_send_copy/real_time"], peer = rep.rate["BM_cp/real_time"];
    printf("\n%-58s %10.0f /s\n", "send_copy to a 30-member hunt group, copies", ours);
    printf("%-58s %10.0f /s\n", "cp of the same 5 MB file, copies", peer);
    // Rates are the inverse of times, hence the peer's rate on top: 100 copies/s against 120 for
    // `cp` gives 1.20x, just at the goal.
    if (ours > 0) printf("%-58s %10.2fx (goal <= 1.2x)\n", "time ratio (send_copy / cp)", peer / ours);
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, so the exit code stays 0.
    if (!work_dir.empty()) std::filesystem::remove_all(work_dir, ignored);
    return 0;
}
