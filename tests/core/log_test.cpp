#include "core/log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/mutex.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::atomic<uint64_t> fixed_now_ms{0};
uint64_t fixed_clock() { return fixed_now_ms.load(); }

// Noon local time of a calendar day, as milliseconds since 1970.
uint64_t local_noon(int year, int month, int day) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return (uint64_t)mktime(&t) * 1000;
}

std::string fourteen_digits(uint64_t ms) {
    time_t s = (time_t)(ms / 1000);
    struct tm t;
    localtime_r(&s, &t);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &t);
    return buf;
}

std::vector<std::string> entry_texts() {
    mutex_holder h(log_mutex);
    std::vector<std::string> out;
    for (const log_record& r : log_entries) out.push_back(r.text.to_string());
    return out;
}

// Starts the writer thread and returns once it runs, so a stop that follows
// at once finds it running.
std::thread start_writer() {
    std::thread t(log_writer_thread);
    for (int i = 0; i < 5000 && !log_writer_running(); i++) usleep(1000);
    return t;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tolvard_log_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        was_up = log_up;
        log_up = true;
        old_level = get_log_level();
        set_log_level(5);
        set_log_length(100);
        set_log_to_stderr(false);
        set_log_file_name(str());
        set_log_time_source(nullptr);
        // One record under the empty pattern forgets the file of an earlier
        // test, so the first record here opens its file as at start-up.
        write_log(LOG_GENERAL, 0, str("test: reset"), str::null);
        log_write_pending();
        clear_log();
        reset_log_state();
    }
    void TearDown() override {
        set_log_file_name(str());
        clear_log();
        reset_log_state();
        set_log_time_source(nullptr);
        set_log_level(old_level);
        set_log_length(100);
        log_up = was_up;
        fs::remove_all(dir);
    }
    str pattern(const char* p) const { return str::from((dir / p).string()); }

    fs::path dir;
    bool was_up = false;
    int old_level = 0;
};

TEST_F(Log, EnabledFollowsUpFlagSwitchAndLevel) {
    set_log_facility(LOG_EMAIL, false);
    set_log_facility(LOG_SIP, true);
    struct row {
        bool up;
        int level_setting;
        int facility;
        int level;
        bool expected;
    };
    const row rows[] = {
        {false, 9, LOG_GENERAL, 0, false}, {true, 5, LOG_GENERAL, 5, true}, {true, 5, LOG_GENERAL, 6, false},
        {true, 0, LOG_GENERAL, 0, true},   {true, 5, LOG_SIP, 5, true},     {true, 9, LOG_EMAIL, 0, false},
        {true, 5, 15, 5, true},            {true, 5, -1, 5, true},          {true, 5, 15, 6, false},
        {true, 5, 999, 0, true},
    };
    for (const row& r : rows) {
        log_up = r.up;
        set_log_level(r.level_setting);
        EXPECT_EQ(log_enabled(r.facility, r.level), r.expected)
            << "up " << r.up << " level " << r.level_setting << " facility " << r.facility << " at " << r.level;
    }
    set_log_facility(LOG_EMAIL, true);
    EXPECT_TRUE(log_enabled(LOG_EMAIL, 0));
    set_log_facility(15, false);   // no switch there: ignored
    EXPECT_TRUE(log_enabled(15, 0));
}

TEST_F(Log, RepeatsFoldIntoOneLineCountingTheRun) {
    write_log(LOG_SIP, 3, str("SIP: same"), str::null);
    write_log(LOG_SIP, 4, str("SIP: same"), str::null);
    write_log(LOG_MEDIA, 7, str("SIP: same"), str::null);   // facility and level are not compared
    write_log(LOG_SIP, 2, str("SIP: other"), str::null);
    mutex_holder h(log_mutex);
    ASSERT_EQ(log_entries.size(), 3u);
    EXPECT_EQ(log_entries[0].text, str("SIP: same"));
    EXPECT_EQ(log_entries[0].level, 3);
    EXPECT_EQ(log_entries[1].text, str("Last message repeated 3 times"));
    EXPECT_EQ(log_entries[1].level, 7);   // the level of the last repeat
    EXPECT_TRUE(log_entries[1].context.empty());
    EXPECT_EQ(log_entries[2].text, str("SIP: other"));
}

TEST_F(Log, DifferentContextIsNotARepeatAndAnOpenRunWritesNothing) {
    write_log(LOG_SIP, 3, str("SIP: x"), str("a"));
    write_log(LOG_SIP, 3, str("SIP: x"), str("b"));
    write_log(LOG_SIP, 3, str("SIP: x"), str("b"));
    write_log(LOG_SIP, 3, str("SIP: x"), str("b"));
    EXPECT_EQ(entry_texts(), (std::vector<std::string>{"SIP: x", "SIP: x"}));
}

TEST_F(Log, ListLengthBoundsTheInMemoryList) {
    set_log_length(3);
    for (int i = 0; i < 10; i++) write_log(LOG_GENERAL, 1, str::format("test: %d", i), str::null);
    EXPECT_EQ(entry_texts(), (std::vector<std::string>{"test: 7", "test: 8", "test: 9"}));
    {
        mutex_holder h(log_mutex);
        EXPECT_EQ(get_log_entry_count(), 3);
    }
    set_log_length(0);
    write_log(LOG_GENERAL, 1, str("test: zero"), str::null);
    EXPECT_TRUE(entry_texts().empty());
    EXPECT_EQ(get_log_queue_length(), 11);   // the file still gets every record
    set_log_length(-1);
    for (int i = 0; i < 150; i++) write_log(LOG_GENERAL, 1, str::format("test: n %d", i), str::null);
    EXPECT_EQ(entry_texts().size(), 150u);
}

TEST_F(Log, WriteLogDoesNoFileOutputTheWriterDoes) {
    uint64_t t = local_noon(2024, 3, 2) + 5000;
    fixed_now_ms = t;
    set_log_time_source(fixed_clock);
    set_log_file_name(pattern("log-$.txt"));
    write_log(LOG_GENERAL, 5, str("General: hello"), str::null);
    write_log(LOG_SIP, 2, str("SIP: with context"), str("INVITE sip:a@b SIP/2.0\r\nVia: x\r\n"));
    fs::path file = dir / "log-2024-03-02.txt";
    EXPECT_FALSE(fs::exists(file));
    log_write_pending();
    std::string d = fourteen_digits(t);
    EXPECT_EQ(slurp(file), "[5] " + d + ": General: hello\n[2] " + d +
                               ": SIP: with context\nINVITE sip:a@b SIP/2.0\r\nVia: x\r\n\n");
    EXPECT_EQ(get_log_queue_length(), 0);
    // The log can hold whole messages, so only the owner may read it.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Log, HugeTextsAreWrittenWhole) {
    set_log_file_name(pattern("plain.txt"));
    std::string odd = "SIP: a b\t\x80\xff";   // tab and high bytes stay as they are
    std::string huge(3 * 1024 * 1024, 'x');
    write_log(LOG_SIP, 1, str::from(odd), str::null);
    write_log(LOG_SIP, 1, str::from(huge), str::null);
    log_write_pending();
    std::string content = slurp(dir / "plain.txt");
    ASSERT_EQ(content.size(), 2 * (4 + 14 + 2 + 1) + odd.size() + huge.size());
    EXPECT_NE(content.find(odd + "\n"), std::string::npos);
    EXPECT_NE(content.find(huge + "\n"), std::string::npos);
}

// Bytes from the network (a Via header with a terminal escape sequence, NUL,
// CR, LF, DEL) never reach the file or standard error raw: each is written as
// \x and two hex digits. The text is one line; a context keeps its line feeds
// and CR LF pairs and escapes the rest.
TEST_F(Log, ControlBytesAreEscapedInTheFileAndOnStandardError) {
    const struct {
        std::string text, context, written;
    } cases[] = {
        {"SIP: Via: SIP/2.0/UDP h\x1b[2J;branch=\0z\x7f"s, "",
         "SIP: Via: SIP/2.0/UDP h\\x1b[2J;branch=\\x00z\\x7f"},
        {"SIP: line\r\nforged [0] 20240101000000: line", "", "SIP: line\\x0d\\x0aforged [0] 20240101000000: line"},
        {"SIP: tab\tstays, \x01 and \x1f do not", "", "SIP: tab\tstays, \\x01 and \\x1f do not"},
        {"SIP: received", "INVITE sip:a@b SIP/2.0\r\nVia: x\x1b]0;t\x07\r\nX: a\rb\n\r\n",
         "SIP: received\nINVITE sip:a@b SIP/2.0\r\nVia: x\\x1b]0;t\\x07\r\nX: a\\x0db\n\r\n"},
    };
    fixed_now_ms = local_noon(2024, 2, 3);
    set_log_time_source(fixed_clock);
    set_log_file_name(pattern("escaped.txt"));
    fs::path err = dir / "stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    FILE* f = fopen(err.c_str(), "w");
    dup2(fileno(f), 2);
    set_log_to_stderr(true);
    std::string expected;
    for (const auto& c : cases) {
        write_log(LOG_SIP, 1, str::from(c.text), str::from(c.context));
        expected += "[1] " + fourteen_digits(fixed_now_ms) + ": " + c.written + "\n";
    }
    log_write_pending();
    set_log_to_stderr(false);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    EXPECT_EQ(slurp(dir / "escaped.txt"), expected);
    EXPECT_EQ(slurp(err), expected);
    // The in-memory list keeps the text as it came; only output escapes it.
    EXPECT_EQ(entry_texts()[0], cases[0].text);
}

TEST_F(Log, FileNameReplacesOnlyTheFirstDollar) {
    timestamp t(local_noon(2023, 12, 31));
    EXPECT_EQ(log_file_name_for(str("log-$.txt"), t), str("log-2023-12-31.txt"));
    EXPECT_EQ(log_file_name_for(str("$-$"), t), str("2023-12-31-$"));
    EXPECT_EQ(log_file_name_for(str("fixed.txt"), t), str("fixed.txt"));
    EXPECT_EQ(log_file_name_for(str(), t), str());
}

TEST_F(Log, ChangeOfDayDeletesExactlyTheFileLogKeepDaysBack) {
    set_setting(s_log_keep, str("3"), false);
    set_log_time_source(fixed_clock);
    set_log_file_name(pattern("log-$.txt"));
    const char* older[] = {"log-2024-05-06.txt", "log-2024-05-07.txt", "log-2024-05-08.txt", "log-2024-05-09.txt"};
    for (const char* name : older) std::ofstream(dir / name) << "old\n";

    fixed_now_ms = local_noon(2024, 5, 9);
    write_log(LOG_GENERAL, 1, str("General: day one"), str::null);
    log_write_pending();   // the first file opens without deleting anything
    for (const char* name : older) EXPECT_TRUE(fs::exists(dir / name)) << name;

    fixed_now_ms = local_noon(2024, 5, 10);
    write_log(LOG_GENERAL, 1, str("General: day two"), str::null);
    log_write_pending();
    EXPECT_FALSE(fs::exists(dir / "log-2024-05-07.txt"));   // three days before the 10th
    EXPECT_TRUE(fs::exists(dir / "log-2024-05-06.txt"));    // older files stay
    EXPECT_TRUE(fs::exists(dir / "log-2024-05-08.txt"));
    EXPECT_TRUE(fs::exists(dir / "log-2024-05-09.txt"));
    EXPECT_EQ(slurp(dir / "log-2024-05-09.txt").find("old\n[1] "), 0u);
    EXPECT_NE(slurp(dir / "log-2024-05-10.txt").find("General: day two"), std::string::npos);

    // log_keep below 1 turns deletion off.
    set_setting(s_log_keep, str("0"), false);
    fixed_now_ms = local_noon(2024, 5, 11);
    write_log(LOG_GENERAL, 1, str("General: day three"), str::null);
    log_write_pending();
    EXPECT_TRUE(fs::exists(dir / "log-2024-05-08.txt"));
    set_setting(s_log_keep, str("3"), false);
}

TEST_F(Log, EmptyPatternWritesNoFileButStandardErrorGetsTheLines) {
    fixed_now_ms = local_noon(2024, 1, 2);
    set_log_time_source(fixed_clock);
    fs::path err = dir / "stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    FILE* f = fopen(err.c_str(), "w");
    dup2(fileno(f), 2);
    set_log_to_stderr(true);
    write_log(LOG_GENERAL, 4, str("General: to stderr"), str::null);
    log_write_pending();
    set_log_to_stderr(false);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    EXPECT_EQ(slurp(err), "[4] " + fourteen_digits(fixed_now_ms) + ": General: to stderr\n");
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir)) files += e.path() != err;
    EXPECT_EQ(files, 0u);
}

TEST_F(Log, AlertsGoStraightToTheOpenFile) {
    mutex plain;
    write_alert(plain, "Allocate Mutex");   // no file open: nothing at all
    set_log_file_name(pattern("alerts.txt"));
    write_log(LOG_GENERAL, 1, str("General: opens the file"), str::null);
    log_write_pending();
    write_alert(plain, "Allocate Mutex");
    mutex named;
    named.set_name("tables");
    write_alert(named, "Release Mutex");
    std::string content = slurp(dir / "alerts.txt");
    EXPECT_NE(content.find("General: opens the file\nALERT: Allocate Mutex\nALERT: tables: Release Mutex\n"),
              std::string::npos);
    EXPECT_EQ(content.find("ALERT"), content.rfind("ALERT: Allocate"));
    // The list, the queue and standard error never see alerts.
    for (const std::string& t : entry_texts()) EXPECT_EQ(t.find("ALERT"), std::string::npos);
    EXPECT_EQ(get_log_queue_length(), 0);
}

TEST_F(Log, ClearLogClosesTheFileAndTheNextRecordAppends) {
    set_log_file_name(pattern("c.txt"));
    write_log(LOG_GENERAL, 1, str("General: one"), str::null);
    log_write_pending();
    clear_log();
    EXPECT_TRUE(entry_texts().empty());
    mutex m;
    write_alert(m, "Allocate Mutex");   // closed: not written
    write_log(LOG_GENERAL, 1, str("General: two"), str::null);
    log_write_pending();
    std::string content = slurp(dir / "c.txt");
    EXPECT_NE(content.find("General: one\n"), std::string::npos);
    EXPECT_NE(content.find("General: two\n"), std::string::npos);
    EXPECT_EQ(content.find("ALERT"), std::string::npos);
}

TEST_F(Log, UnopenableFileIsSkippedAndRetried) {
    set_log_file_name(pattern("missing-dir/log.txt"));
    write_log(LOG_GENERAL, 1, str("General: lost"), str::null);
    log_write_pending();
    EXPECT_EQ(get_log_queue_length(), 0);
    fs::create_directories(dir / "missing-dir");
    write_log(LOG_GENERAL, 1, str("General: kept"), str::null);
    log_write_pending();
    std::string content = slurp(dir / "missing-dir/log.txt");
    EXPECT_EQ(content.find("General: lost"), std::string::npos);
    EXPECT_NE(content.find("General: kept"), std::string::npos);
}

TEST_F(Log, WriterThreadWritesEveryRecordFromConcurrentWriters) {
    lock_bypass = false;
    set_log_file_name(pattern("threads.txt"));
    set_log_length(50);
    std::thread writer(log_writer_thread);
    const int threads = 4, each = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; t++)
        producers.emplace_back([t] {
            for (int i = 0; i < each; i++)
                if (log_enabled(LOG_GENERAL, 3)) write_log(LOG_GENERAL, 3, str::format("test: %d %d", t, i), str::null);
        });
    for (auto& p : producers) p.join();
    log_flush();
    stop_log_writer();
    writer.join();
    lock_bypass = true;
    std::string content = slurp(dir / "threads.txt");
    size_t lines = 0;
    for (char c : content) lines += c == '\n';
    EXPECT_EQ(lines, (size_t)(threads * each));
    for (int t = 0; t < threads; t++) EXPECT_NE(content.find(": test: " + std::to_string(t) + " 499\n"), std::string::npos);
    EXPECT_EQ(entry_texts().size(), 50u);
}

// Records reach the file in the order they were filed, whichever thread
// files them and however the batches are cut: the writer thread and a
// thread flushing on its own (log_write_pending) write at the same time.
TEST_F(Log, ThreadWriterKeepsTheFilingOrder) {
    lock_bypass = false;
    set_log_file_name(pattern("order.txt"));
    set_log_length(-1);
    std::thread writer = start_writer();
    std::atomic<bool> producing{true};
    std::thread flusher([&] {
        while (producing.load()) log_write_pending();
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; t++)
        producers.emplace_back([t] {
            for (int i = 0; i < 400; i++) write_log(LOG_GENERAL, 3, str::format("test: %d %d", t, i), str::null);
        });
    for (auto& p : producers) p.join();
    producing = false;
    flusher.join();
    log_flush();
    stop_log_writer();
    writer.join();
    lock_bypass = true;
    std::vector<std::string> filed = entry_texts();
    ASSERT_EQ(filed.size(), 1200u);
    std::istringstream in(slurp(dir / "order.txt"));
    std::string line;
    size_t k = 0;
    while (std::getline(in, line)) {
        size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        ASSERT_LT(k, filed.size());
        EXPECT_EQ(line.substr(colon + 2), filed[k]) << "line " << k;
        k++;
    }
    EXPECT_EQ(k, filed.size());
}

// The text a caller files is often a piece of a larger message that the
// caller drops right after write_log returns, while the writer thread is
// still reading the queued copy. The drop must not move those bytes.
TEST_F(Log, ThreadWriterReadsPiecesWhoseMessageTheCallerDrops) {
    lock_bypass = false;
    set_log_file_name(pattern("pieces.txt"));
    std::thread writer = start_writer();
    std::string want;
    for (int round = 0; round < 300; round++) {
        std::string body = "SIP: piece " + std::to_string(round) + " ";
        body += std::string(400 - body.size(), 'p');
        str message = str::from(body);   // one 428-byte block; the pieces would fit a smaller one
        write_log(LOG_GENERAL, 1, message.substr(0, 40), message.substr(100, 20));
        want += ": " + body.substr(0, 40) + "\n" + body.substr(100, 20) + "\n";
        message.cleanup();
    }
    log_flush();
    stop_log_writer();
    writer.join();
    lock_bypass = true;
    std::string content = slurp(dir / "pieces.txt");
    std::string got;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(": ");
        got += (line[0] == '[' && colon != std::string::npos ? line.substr(colon) : line) + "\n";
    }
    EXPECT_EQ(got, want);
}

// While the writer is stuck on its output (standard error into a full pipe
// nobody reads), other threads still file records at once: log_mutex is not
// held across output, so a thread holding srv_run_mutex never waits for the
// disk. Everything comes out in order once the output moves again.
TEST_F(Log, ThreadFilingNeverWaitsForTheOutput) {
    lock_bypass = false;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string fill(65536, 'f');
    while (write(fds[1], fill.data(), fill.size()) > 0) {
    }
    ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);   // full, and further writes block
    fflush(stderr);
    int saved = dup(2);
    dup2(fds[1], 2);
    set_log_to_stderr(true);
    std::thread writer = start_writer();
    write_log(LOG_GENERAL, 1, str("test: blocks the writer"), str::null);
    for (int i = 0; i < 2000 && get_log_queue_length() != 0; i++) usleep(1000);   // taken out: writer is stuck
    std::atomic<int> filed{0};
    std::thread caller([&] {
        for (int i = 0; i < 50; i++) {
            write_log(LOG_GENERAL, 1, str::format("test: filed %d", i), str::null);
            filed++;
        }
    });
    for (int i = 0; i < 3000 && filed.load() < 50; i++) usleep(1000);
    int filed_while_stuck = filed.load();
    // Drain the pipe so the writer can finish, then put standard error back;
    // the drain reads until every write end is closed.
    std::string out;
    std::thread drain([&] {
        char buf[65536];
        for (;;) {
            ssize_t r = read(fds[0], buf, sizeof buf);
            if (r <= 0) break;
            out.append(buf, (size_t)r);
        }
    });
    caller.join();
    log_flush();
    set_log_to_stderr(false);
    stop_log_writer();
    writer.join();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fds[1]);
    drain.join();
    close(fds[0]);
    lock_bypass = true;
    EXPECT_EQ(filed_while_stuck, 50);
    size_t first = out.find("test: blocks the writer\n");
    size_t last = out.find("test: filed 49\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
}

}  // namespace
