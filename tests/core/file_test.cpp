/*
 * Runs the file functions on real files below a temporary directory and checks the outcome
 * independently, through streams, stat and std::filesystem. The fixture gives each test an empty
 * directory, a known umask and a fresh log, and puts the process-wide settings back afterwards.
 * Log lines are part of the expected result, so several tests compare their exact text or require
 * that there are none. Tests of relative paths change the working directory of the whole process
 * and must leave the temporary directory before it is removed.
 */
#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/log.h"
#include "core/mutex.h"

namespace fs = std::filesystem;

namespace {

// A missing file also gives an empty string, so an empty result alone does not prove that the file
// exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The mask drops the file type bits, so a regular file with st_mode 0100644 gives 0644. A missing
// file gives 0, which equals none of the modes expected here.
mode_t mode_of(const fs::path& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class File : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; remove_all clears what an aborted run
        // with the same id may have left.
        dir = fs::temp_directory_path() / ("tolvard_file_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The expected modes depend on this mask: 0777 less 022 is 0755 for directories, 0666 less
        // 022 is 0644 for files.
        old_umask = umask(022);
        was_up = log_up;
        log_up = true;
        old_level = get_log_level();
        set_log_level(9);
        set_log_length(-1);
        reset_log_state();
        write_log(LOG_GENERAL, 0, str("test: mark"), str::null);
    }
    // Undoes SetUp for whatever runs next in the process. The log length has no saved value and is
    // set to 100.
    void TearDown() override {
        umask(old_umask);
        set_log_level(old_level);
        set_log_length(100);
        log_up = was_up;
        reset_log_state();
        fs::remove_all(dir);
    }
    // An empty rel gives the directory with a slash at its end, which the listing test uses.
    str path(const std::string& rel) const { return str::from((dir / rel).string()); }
    // Copies the texts while holding log_mutex, so callers compare them after the lock is
    // released. SetUp's own mark is left out, which lets a test expect an empty list when nothing
    // was logged.
    std::vector<std::string> logged() const {
        mutex_holder h(log_mutex);
        std::vector<std::string> out;
        for (const log_record& r : log_entries)
            if (r.text != str("test: mark")) out.push_back(r.text.to_string());
        return out;
    }

    fs::path dir;
    mode_t old_umask = 0;
    bool was_up = false;
    int old_level = 0;
};

TEST_F(File, WriteCreatesDirectoriesAndReadsBack) {
    // The explicit length keeps the bytes after the NUL: a, NUL, b, CR, LF and 0xff make the 6
    // that file_size must report.
    std::string bin("a\0b\r\n\xff", 6);
    EXPECT_TRUE(write_file(str::from(bin), path("x/y/z.bin")));
    EXPECT_EQ(slurp(dir / "x/y/z.bin"), bin);
    EXPECT_EQ(read_file(path("x/y/z.bin")).to_string(), bin);
    EXPECT_EQ(file_size(path("x/y/z.bin")), 6);
    EXPECT_TRUE(file_not_empty(path("x/y/z.bin")));
    EXPECT_EQ(mode_of(dir / "x"), 0755u);
    EXPECT_EQ(mode_of(dir / "x/y"), 0755u);
    EXPECT_EQ(mode_of(dir / "x/y/z.bin"), 0644u);
}

TEST_F(File, BackslashesAreSeparators) {
    std::string p = (dir / "a").string() + "\\b\\c.txt";
    EXPECT_TRUE(write_file(str("data"), str::from(p)));
    EXPECT_EQ(slurp(dir / "a/b/c.txt"), "data");
    EXPECT_EQ(read_file(str::from(p)), str("data"));
    EXPECT_EQ(normalize_path(str("a\\b/c\\")), str("a/b/c/"));
}

TEST_F(File, EmptyDataTruncatesToZero) {
    std::ofstream(dir / "e.txt") << "old content";
    EXPECT_TRUE(write_file(str(), path("e.txt")));
    // Needed beside the empty read below, because a missing file reads as empty too.
    EXPECT_TRUE(fs::exists(dir / "e.txt"));
    EXPECT_EQ(fs::file_size(dir / "e.txt"), 0u);
    EXPECT_EQ(read_file(path("e.txt")), str());
    EXPECT_FALSE(file_not_empty(path("e.txt")));
}

// Size 0 and empty text stand for a missing file as well as an empty one, so callers cannot tell
// the two apart by these results.
TEST_F(File, MissingFileReadsEmptyWithoutALogLine) {
    EXPECT_EQ(read_file(path("nope.txt")), str());
    EXPECT_EQ(read_file(str()), str());
    EXPECT_EQ(file_size(path("nope.txt")), 0);
    EXPECT_EQ(file_size(str()), 0);
    EXPECT_TRUE(logged().empty());
}

TEST_F(File, ReplacingIsAtomicAndLeavesNoTemporaryFiles) {
    EXPECT_TRUE(write_file(str("first"), path("r.xml")));
    EXPECT_TRUE(write_file(str("second, longer"), path("r.xml")));
    EXPECT_EQ(slurp(dir / "r.xml"), "second, longer");
    // Counts entries of whatever name, so a temporary file left beside r.xml would make it 2.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        n++;
    }
    EXPECT_EQ(n, 1u);
}

TEST_F(File, FailedWriteKeepsTheOldFileAndLogs) {
    std::ofstream(dir / "plain") << "x";
    // A file where a directory should be: the open fails.
    EXPECT_FALSE(write_file(str("data"), path("plain/sub.txt")));
    EXPECT_EQ(logged(), (std::vector<std::string>{"Could not open " + (dir / "plain/sub.txt").string() +
                                                  " for writing: Not a directory"}));
    // A directory in the place of the target: the old entry is untouched.
    fs::create_directories(dir / "d");
    EXPECT_FALSE(write_file(str("data"), path("d")));
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    // The two entries are "plain" and "d"; a third would be a temporary file left by the failed
    // write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A file that keeps failing for one reason is logged once; success ends
// the failure, so a later failure is logged again.
TEST_F(File, RepeatedFailuresAreLoggedOncePerFileAndReason) {
    std::ofstream(dir / "plain") << "x";
    for (int i = 0; i < 5; i++) {
        EXPECT_FALSE(write_file(str("data"), path("plain/a.txt")));
        EXPECT_FALSE(append_file(str("data"), path("plain/b.txt")));
    }
    // Ten failed calls leave two lines, one for each path. Appending reports a failed open in the
    // same words as writing.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "Could not open " + (dir / "plain/a.txt").string() + " for writing: Not a directory",
                            "Could not open " + (dir / "plain/b.txt").string() + " for writing: Not a directory",
                        }));
    // With the plain file gone, a directory can take its place and the same write succeeds, which
    // logs the "again" line.
    fs::remove(dir / "plain");
    EXPECT_TRUE(write_file(str("data"), path("plain/a.txt")));
    EXPECT_EQ(logged().back(), "Wrote " + (dir / "plain/a.txt").string() + " again");
    fs::remove_all(dir / "plain");
    std::ofstream(dir / "plain") << "x";
    EXPECT_FALSE(write_file(str("data"), path("plain/a.txt")));
    EXPECT_EQ(logged().back(), "Could not open " + (dir / "plain/a.txt").string() + " for writing: Not a directory");
    // Both paths end on a success, so neither is left recorded as failing.
    fs::remove(dir / "plain");
    EXPECT_TRUE(write_file(str("data"), path("plain/a.txt")));
    EXPECT_TRUE(append_file(str("data"), path("plain/b.txt")));
}

// Names from tables and forms are judged after symbolic links are resolved.
TEST_F(File, SymbolicLinksCannotLeadOutOfTheWorkingDirectory) {
    char before[4096];
    ASSERT_TRUE(getcwd(before, sizeof before));
    fs::create_directories(dir / "work/inside");
    fs::create_directories(dir / "outside");
    std::ofstream(dir / "outside/victim") << "keep";
    fs::create_symlink(dir / "outside", dir / "work/lnk");
    // A relative link target counts from the directory that holds the link, so "rel" leads to
    // work/inside and stays within bounds, unlike the other two links.
    fs::create_symlink("inside", dir / "work/rel");
    fs::create_symlink(dir / "outside/victim", dir / "work/file-link");
    // The working directory is the boundary being judged, so it must be set before the names are
    // checked.
    ASSERT_EQ(chdir((dir / "work").c_str()), 0);
    struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"inside/x.wav", true},   {"new/dir/x.wav", true},     {"rel/x.wav", true},
        {"lnk/victim", false},    {"lnk", false},              {"lnk/new/x", false},
        {"file-link", false},     {"../outside/victim", false}, {"/etc/passwd", false},
        {"inside/../lnk/victim", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(is_safe_relative_path(str(c.name)), c.safe) << c.name;
        EXPECT_EQ(stays_in_working_directory(str(c.name)), c.safe) << c.name;
    }
    // Only this function is asked about "." itself; is_safe_relative_path refuses a "." component,
    // as in "a/./b".
    EXPECT_TRUE(stays_in_working_directory(str(".")));
    EXPECT_FALSE(stays_in_working_directory(str("..")));
    ASSERT_EQ(chdir(before), 0);
    EXPECT_EQ(slurp(dir / "outside/victim"), "keep");
}

// In these cases the mode only gets tighter: a new private file starts at 0600, a plain rewrite
// does not widen it to 0644, and a private write over a 0644 file narrows it.
TEST_F(File, SecretFilesAreOwnerOnlyAndReplacementsKeepTheMode) {
    EXPECT_TRUE(write_file(str("pin=1234"), path("secret/pbx.xml"), file_private));
    EXPECT_EQ(mode_of(dir / "secret/pbx.xml"), 0600u);
    // A later plain write of the same file keeps its restrictive mode.
    EXPECT_TRUE(write_file(str("pin=5678"), path("secret/pbx.xml")));
    EXPECT_EQ(mode_of(dir / "secret/pbx.xml"), 0600u);
    EXPECT_TRUE(append_file(str("key"), path("secret/keys.txt"), file_private));
    EXPECT_EQ(mode_of(dir / "secret/keys.txt"), 0600u);
    std::ofstream(dir / "open.txt") << "x";
    chmod((dir / "open.txt").c_str(), 0644);
    EXPECT_TRUE(write_file(str("pw"), path("open.txt"), file_private));
    EXPECT_EQ(mode_of(dir / "open.txt"), 0600u);
}

TEST_F(File, AppendAddsToTheEnd) {
    EXPECT_TRUE(append_file(str("a"), path("n/ap.txt")));
    EXPECT_TRUE(append_file(str("bc"), path("n/ap.txt")));
    // Appending nothing counts as success and leaves the content alone.
    EXPECT_TRUE(append_file(str(), path("n/ap.txt")));
    EXPECT_EQ(slurp(dir / "n/ap.txt"), "abc");
}

TEST_F(File, PathWithANulByteIsRefused) {
    // A C call would stop at the NUL and open "evil.txt", so that is the name checked on disk. It
    // is created before the read, so the empty result comes from the refusal and not from a
    // missing file.
    std::string p = (dir / "evil.txt").string() + std::string("\0.wav", 5);
    EXPECT_FALSE(write_file(str("x"), str::from(p)));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    std::ofstream(dir / "evil.txt") << "secret";
    EXPECT_EQ(read_file(str::from(p)), str());
}

// The last component is taken as a file name, so a caller can pass the full path of a file it is
// about to write. Repeated slashes count as one.
TEST_F(File, MakeDirectoriesStopsBeforeTheLastComponent) {
    make_directories(path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    EXPECT_FALSE(fs::exists(dir / "a/b/c"));
    make_directories(path("p//q///r"));
    EXPECT_TRUE(fs::is_directory(dir / "p/q"));
    EXPECT_FALSE(fs::exists(dir / "p/q/r"));
    // Relative paths work from the working directory.
    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    make_directories(str("rel/x/file.txt"));
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_directory(dir / "rel/x"));
}

TEST_F(File, ListDirectoryWithAndWithoutDetails) {
    std::ofstream(dir / "x") << "12345";
    fs::create_directories(dir / "d");
    struct stat st;
    ASSERT_EQ(lstat((dir / "d").c_str(), &st), 0);
    // The size of a directory depends on the file system, so the expected line takes it from
    // lstat. Sets are compared because directory order is not fixed.
    std::set<std::string> expected = {"x file 5", "d dir " + std::to_string(st.st_size)};
    auto lines = [](const str& listing) {
        std::set<std::string> out;
        std::string s = listing.to_string();
        size_t p = 0;
        while (p < s.size()) {
            size_t e = s.find("\r\n", p);
            EXPECT_NE(e, std::string::npos);
            // Without this break a missing line end would loop: npos + 2 wraps round to 1 and the
            // search would start over.
            if (e == std::string::npos) break;
            out.insert(s.substr(p, e - p));
            p = e + 2;
        }
        return out;
    };
    EXPECT_EQ(lines(list_directory(path(""), true)), expected);
    EXPECT_EQ(lines(list_directory(str::from(dir.string()), false)), (std::set<std::string>{"x", "d"}));
    EXPECT_EQ(list_directory(path("missing"), true), str());
    EXPECT_EQ(list_directory(str("/"), false), str());
}

TEST_F(File, ProcFilesAreReadInPieces) {
    // The kernel reports size 0 for this file although it has text, so the reader cannot rely on
    // the size from stat.
    str status = read_file(str("/proc/self/status"));
    EXPECT_GT(status.length(), 100);
    EXPECT_EQ(status.left(5), str("Name:"));
    // Devices are not read at all (they might never end).
    EXPECT_EQ(read_file(str("/dev/zero")), str());
}

TEST_F(File, RenameAndRemove) {
    std::ofstream(dir / "from.txt") << "z";
    rename_file(path("from.txt"), path("to.txt"));
    EXPECT_TRUE(fs::exists(dir / "to.txt"));
    EXPECT_FALSE(fs::exists(dir / "from.txt"));
    remove_file(path("to.txt"));
    EXPECT_FALSE(fs::exists(dir / "to.txt"));
    EXPECT_TRUE(logged().empty());
    // The second argument silences the failure; the same call without it, two lines below, is
    // logged.
    remove_file(path("to.txt"), true);
    EXPECT_TRUE(logged().empty());
    remove_file(path("to.txt"));
    rename_file(path("a"), path("b"));
    EXPECT_EQ(logged(), (std::vector<std::string>{"Cannot remove file " + (dir / "to.txt").string(),
                                                  "Cannot rename file " + (dir / "a").string() + " to " +
                                                      (dir / "b").string()}));
}

// Dots count only as a whole component: "a..b/c" passes, "a/../../x" does not. Backslashes
// separate components too, so "a\..\b" is refused.
TEST_F(File, SafeRelativePaths) {
    struct row {
        const char* path;
        bool safe;
    };
    const row rows[] = {
        {"a.wav", true},        {"recordings/1.wav", true}, {"a..b/c", true},  {"", false},
        {"/etc/passwd", false}, {"../x", false},            {"a/../../x", false}, {"a/./b", false},
        {"a\\..\\b", false},    {"..", false},
    };
    for (const row& r : rows) EXPECT_EQ(is_safe_relative_path(str(r.path)), r.safe) << r.path;
    // All 7 bytes must be judged; cut at the NUL, the name would be just "a" and would pass.
    EXPECT_FALSE(is_safe_relative_path(str::from(std::string("a\0/../b", 7))));
}

TEST_F(File, DumpsGoBelowDumpAndAreOwnerOnly) {
    fs::path cwd = fs::current_path();
    // The dump functions write to "dump" below the working directory, so the test moves into its
    // own directory and returns before checking.
    fs::current_path(dir);
    quick_dump();
    quick_dump();
    dump_everything();
    fs::current_path(cwd);
    std::vector<int> numbers;
    for (auto& e : fs::directory_iterator(dir / "dump")) {
        std::string name = e.path().filename().string();
        // The prefix has 10 characters, and stoi reads the digits after it and stops at the first
        // other character.
        if (name.rfind("quickinfo_", 0) == 0) numbers.push_back(std::stoi(name.substr(10)));
        EXPECT_EQ(mode_of(e.path()), 0600u) << name;
    }
    ASSERT_EQ(numbers.size(), 2u);
    // Directory order is not fixed, so the numbers are sorted first. Only their difference of one
    // is checked, not the number the count starts from.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    std::string info = slurp(dir / "dump/info.txt");
    EXPECT_FALSE(info.empty());
    EXPECT_EQ(info.find('\n'), std::string::npos);
}

}  // namespace
