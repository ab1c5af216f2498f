// The unit-test programs' main. Every test runs in a process of its own, as
// the tests expect (they share the exchange's globals: legs, queues,
// counters), but without starting a program for each: the program starts
// once, runs its static initialisers, and forks a child per test. A
// sanitizer build spends about 0.2 s of processor time starting a program
// of 50 MB (relocations, page faults, globals), against a few milliseconds
// for a fork; over three thousand tests that is most of the unit-test
// stage.
//
// Options besides Google Test's own:
//   --shard=K/N    runs the K-th of N shares of the selected tests (ctest
//                  runs each share as a test of its own, side by side);
//   --report=PATH  appends a line per test: "passed|failed|skipped<TAB>name
//                  <TAB>seconds", which test.sh counts.
// One selected test, or TOLVARD_TEST_ONE_PROCESS=1, runs in this process
// (for a debugger). A child's output is shown only when its test fails.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif
#else
constexpr bool thread_sanitizer = false;
#endif

// A test that runs longer than this is ended and fails.
constexpr int test_bound_seconds = 300;
// The most of a failed test's output that is printed.
constexpr size_t shown_output_bound = 1 << 20;

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

bool matches_any(const std::string& name, const std::string& patterns) {
    for (const std::string& p : split(patterns, ':'))
        if (!p.empty() && fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// Google Test's filter: positive patterns, then after a '-' negative ones.
bool filter_selects(const std::string& name, const std::string& filter) {
    size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    if (positive.empty()) positive = "*";
    return matches_any(name, positive) && !matches_any(name, negative);
}

int thread_count() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        n++;
    return n;
}

struct outcome {
    const char* verdict;  // "passed", "failed", "skipped"
    std::string why;      // for a failure that is not an assertion's
};

// Waits for the child, at most the bound; ends it when over.
int wait_bounded(pid_t pid, bool& timed_out) {
    timed_out = false;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r;
        do r = poll(&p, 1, test_bound_seconds * 1000);
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            timed_out = true;
            kill(pid, SIGKILL);
        }
        close(pidfd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

outcome verdict_of(int status, bool timed_out) {
    if (timed_out) return {"failed", "ended after " + std::to_string(test_bound_seconds) + " s"};
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 0) return {"passed", ""};
        if (code == 77) return {"skipped", ""};
        return {"failed", code == 1 ? "" : "exit status " + std::to_string(code)};
    }
    if (WIFSIGNALED(status)) return {"failed", std::string("signal ") + strsignal(WTERMSIG(status))};
    return {"failed", "unknown status"};
}

void print_output(int fd) {
    off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return;
    off_t from = size > static_cast<off_t>(shown_output_bound) ? size - static_cast<off_t>(shown_output_bound) : 0;
    if (from > 0) std::printf("[... %lld bytes left out ...]\n", static_cast<long long>(from));
    std::fflush(stdout);
    std::vector<char> buf(64 * 1024);
    off_t at = from;
    while (at < size) {
        ssize_t n = pread(fd, buf.data(), buf.size(), at);
        if (n <= 0) break;
        ssize_t written = 0;
        while (written < n) {
            ssize_t w = write(1, buf.data() + written, static_cast<size_t>(n - written));
            if (w <= 0) break;
            written += w;
        }
        at += n;
    }
}

// Runs the named test in this process; the status a child exits with.
int run_here(const std::string& filter) {
    GTEST_FLAG_SET(filter, filter);
    int rc = RUN_ALL_TESTS();
    if (rc == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
    return rc;
}

// A static initialiser that started a thread leaves a child without it:
// such a program starts itself again for each test instead.
int run_started(const char* self, const std::string& name) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("TOLVARD_TEST_ONE_PROCESS", "1", 1);
        std::string filter = "--gtest_filter=" + name;
        execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int shard = 0, shards = 1;
    std::string report;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a.rfind("--shard=", 0) == 0) {
            if (std::sscanf(a.c_str() + 8, "%d/%d", &shard, &shards) != 2 || shards < 1 || shard < 0 ||
                shard >= shards) {
                std::fprintf(stderr, "bad %s: K/N with 0 <= K < N\n", a.c_str());
                return 2;
            }
        } else if (a.rfind("--report=", 0) == 0) {
            report = a.substr(9);
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    const std::string filter = GTEST_FLAG_GET(filter);
    const bool with_disabled = GTEST_FLAG_GET(also_run_disabled_tests);
    std::vector<std::string> names;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    size_t index = 0;
    for (int s = 0; s < unit.total_test_suite_count(); s++) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); t++) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            std::string name = std::string(info.test_suite_name()) + "." + info.name();
            if (!filter_selects(name, filter)) continue;
            if (!with_disabled && (name.rfind("DISABLED_", 0) == 0 || name.find(".DISABLED_") != std::string::npos))
                continue;
            if (index++ % static_cast<size_t>(shards) == static_cast<size_t>(shard)) names.push_back(name);
        }
    }
    const char* one = std::getenv("TOLVARD_TEST_ONE_PROCESS");
    if (names.size() <= 1 || (one && std::strcmp(one, "1") == 0) || GTEST_FLAG_GET(repeat) != 1) {
        std::string selected;
        for (const std::string& n : names) selected += (selected.empty() ? "" : ":") + n;
        // Nothing of this share: an empty filter would select every test.
        if (names.empty()) selected = "-*";
        int rc = run_here(selected);
        if (!report.empty() && names.size() == 1) {
            if (FILE* f = std::fopen(report.c_str(), "a")) {
                std::fprintf(f, "%s\t%s\t0\n", rc == 0 ? "passed" : rc == 77 ? "skipped" : "failed",
                             names[0].c_str());
                std::fclose(f);
            }
        }
        return rc == 77 ? 0 : rc;
    }

    // ThreadSanitizer starts a thread of its own in a forked child, and a
    // process with two threads never compresses its strings as the string
    // tests expect: under it each test starts the program again, as it does
    // where a static initialiser started a thread.
    bool exec_each = thread_sanitizer;
    if (!exec_each && thread_count() > 1) {
        exec_each = true;
        std::printf("static initialisers started threads: each test starts the program again\n");
    }
    FILE* rep = report.empty() ? nullptr : std::fopen(report.c_str(), "a");
    if (!report.empty() && !rep) {
        std::fprintf(stderr, "cannot open %s: %s\n", report.c_str(), std::strerror(errno));
        return 2;
    }
    int failures = 0;
    for (const std::string& name : names) {
        int out = memfd_create("test-output", MFD_CLOEXEC);
        if (out < 0) {
            std::fprintf(stderr, "memfd_create: %s\n", std::strerror(errno));
            return 2;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (exec_each) {
            int saved_out = dup(1), saved_err = dup(2);
            dup2(out, 1);
            dup2(out, 2);
            pid = run_started(argv[0], name);
            dup2(saved_out, 1);
            dup2(saved_err, 2);
            close(saved_out);
            close(saved_err);
        } else {
            pid = fork();
            if (pid == 0) {
                // A child outlives no share that ctest ended.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                dup2(out, 1);
                dup2(out, 2);
                int rc = run_here(name);
                // The test is over: the static destructors (every leg of
                // the leg table, the globals' sanitizer records) would only
                // cost time, a fifth of the child's.
                std::fflush(stdout);
                std::fflush(stderr);
                _exit(rc);
            }
        }
        if (pid < 0) {
            std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
            return 2;
        }
        bool timed_out = false;
        int status = wait_bounded(pid, timed_out);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outcome o = verdict_of(status, timed_out);
        if (std::strcmp(o.verdict, "failed") == 0) {
            failures++;
            std::printf("[ FAILED ] %s (%.2f s)%s%s\n", name.c_str(), seconds, o.why.empty() ? "" : ": ",
                        o.why.c_str());
            print_output(out);
            std::printf("[ FAILED ] %s (end of its output)\n", name.c_str());
        } else {
            std::printf("[ %s ] %s (%.2f s)\n", std::strcmp(o.verdict, "passed") == 0 ? "OK" : "SKIPPED",
                        name.c_str(), seconds);
        }
        std::fflush(stdout);
        close(out);
        if (rep) {
            std::fprintf(rep, "%s\t%s\t%.3f\n", o.verdict, name.c_str(), seconds);
            std::fflush(rep);
        }
    }
    if (rep) std::fclose(rep);
    std::printf("%zu tests, %d failed\n", names.size(), failures);
    return failures == 0 ? 0 : 1;
}
