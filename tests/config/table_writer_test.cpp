// The table files' writer thread: coalescing, order per file, removals after
// queued writes, flushes, the byte bound, failures and the drain at the stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/table.h"
#include "config/table_writer.h"
#include "config_fixture.h"
#include "table_log_capture.h"

namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class table_writer_test : public ::testing::Test {
protected:
    scratch_dir dir;
    size_t old_bound = table_write_queue_bytes;
    void SetUp() override {
        take_failed_table_writes();
        start_table_writer();
        ASSERT_TRUE(table_writer_running());
    }
    void TearDown() override {
        pause_table_writer(false);
        stop_table_writer();
        table_write_queue_bytes = old_bound;
        take_failed_table_writes();
    }
    static bool store(const char* d, const char* name, const std::string& data) {
        return store_table_file(str(d), str(name), str::from(data), true);
    }
};

TEST_F(table_writer_test, jobs_for_one_file_coalesce_and_the_newest_bytes_win) {
    pause_table_writer(true);
    uint64_t written = get_table_writer_counts().files_written;
    ASSERT_TRUE(store("t", "1.xml", "first"));
    ASSERT_TRUE(store("t", "2.xml", "other"));
    ASSERT_TRUE(store("t", "1.xml", "second"));
    ASSERT_TRUE(store("t", "1.xml", "third"));
    table_writer_counts c = get_table_writer_counts();
    EXPECT_EQ(c.queued_jobs, 2);
    EXPECT_EQ(c.held_bytes, std::string("t1.xmlthird").size() + std::string("t2.xmlother").size());
    EXPECT_FALSE(exists("t/1.xml"));   // nothing written while paused
    pause_table_writer(false);
    flush_table_writes();
    EXPECT_EQ(slurp("t/1.xml"), "third");
    EXPECT_EQ(slurp("t/2.xml"), "other");
    EXPECT_EQ(get_table_writer_counts().files_written, written + 2);
    EXPECT_EQ(get_table_writer_counts().held_bytes, 0u);
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator("t")) EXPECT_FALSE(is_temporary_file_name(str::from(e.path().filename().string())));
}

// Each case: the file on disk before (empty: none), the jobs in order
// ("w:<bytes>" or "rm"), the file after (empty: gone). Every sequence is
// queued while the writer waits, so it is the queue that keeps the order.
struct per_file_case {
    const char* name;
    const char* before;
    std::vector<std::string> jobs;
    const char* after;
};

TEST_F(table_writer_test, the_last_job_of_a_file_decides_what_stays) {
    const per_file_case cases[] = {
        {"write then remove", "old", {"w:new", "rm"}, ""},
        {"remove then write", "old", {"rm", "w:new"}, "new"},
        {"write, remove, write", "", {"w:a", "rm", "w:b"}, "b"},
        {"remove of a missing file", "", {"rm"}, ""},
        {"two writes", "old", {"w:a", "w:b"}, "b"},
    };
    int n = 0;
    for (const per_file_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = std::to_string(++n) + ".xml", path = "t/" + file;
        fs::create_directories("t");
        if (*c.before) std::ofstream(path, std::ios::binary) << c.before;
        pause_table_writer(true);
        for (const std::string& j : c.jobs) {
            if (j == "rm") EXPECT_TRUE(remove_table_file(str("t"), str::from(file)));
            else EXPECT_TRUE(store("t", file.c_str(), j.substr(2)));
        }
        EXPECT_EQ(get_table_writer_counts().queued_jobs, 1);
        pause_table_writer(false);
        flush_table_writes();
        if (*c.after) EXPECT_EQ(slurp(path), c.after);
        else EXPECT_FALSE(exists(path));
    }
    EXPECT_EQ(failed_table_write_count(), 0);
}

TEST_F(table_writer_test, a_job_queued_while_its_file_is_written_goes_after_it) {
    // Many rounds of the same file while the writer runs: whatever the
    // interleaving, the last bytes queued are the ones on the disk.
    for (int i = 0; i < 300; i++) ASSERT_TRUE(store("t", "7.xml", "round " + std::to_string(i)));
    flush_table_writes();
    EXPECT_EQ(slurp("t/7.xml"), "round 299");
}

TEST_F(table_writer_test, a_flush_returns_only_when_what_was_queued_is_on_the_disk) {
    pause_table_writer(true);
    ASSERT_TRUE(store("t", "1.xml", "mine"));
    bool all_seen = false, own_seen = false;
    std::thread other([&] {
        flush_table_writes();
        all_seen = exists("t/1.xml");
    });
    std::thread own([&] {
        // This thread queued nothing itself: its own flush does not wait.
        flush_own_table_writes();
        EXPECT_TRUE(store("t", "2.xml", "own"));
        pause_table_writer(false);
        flush_own_table_writes();
        own_seen = exists("t/2.xml");
    });
    own.join();
    other.join();
    EXPECT_TRUE(all_seen);
    EXPECT_TRUE(own_seen);
}

TEST_F(table_writer_test, a_job_beyond_the_bound_is_written_by_its_caller_after_the_queued_one) {
    table_write_queue_bytes = 64;
    pause_table_writer(true);
    ASSERT_TRUE(store("t", "1.xml", "small"));
    ASSERT_TRUE(store("t", "2.xml", "queued, older"));
    uint64_t by_callers = get_table_writer_counts().caller_writes;
    std::string big(100, 'x');
    // Written at once although the writer waits: never dropped, never held
    // beyond the bound.
    ASSERT_TRUE(store("t", "3.xml", big));
    EXPECT_EQ(slurp("t/3.xml"), big);
    // The same for a file with a queued job: that older job goes, the
    // caller's bytes stay.
    ASSERT_TRUE(store("t", "2.xml", big + "2"));
    EXPECT_EQ(slurp("t/2.xml"), big + "2");
    EXPECT_EQ(get_table_writer_counts().caller_writes, by_callers + 2);
    EXPECT_LE(get_table_writer_counts().held_bytes, 64u);
    EXPECT_FALSE(exists("t/1.xml"));
    pause_table_writer(false);
    flush_table_writes();
    EXPECT_EQ(slurp("t/1.xml"), "small");
    EXPECT_EQ(slurp("t/2.xml"), big + "2");
}

TEST_F(table_writer_test, a_failed_write_is_logged_and_handed_out_once) {
    log_capture log;
    // A directory where the temporary file should go: it cannot be opened
    // for writing.
    fs::create_directories("t/~1.xml.tmp");
    ASSERT_TRUE(store("t", "1.xml", "row"));
    flush_table_writes();
    EXPECT_EQ(log.count("Could not open t/1.xml for writing: Is a directory"), 1);
    auto failed = take_failed_table_writes();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, "t");
    EXPECT_EQ(failed[0].second, "1.xml");
    EXPECT_TRUE(take_failed_table_writes().empty());
    // The same failure again is not logged again; a success ends it.
    ASSERT_TRUE(store("t", "1.xml", "row"));
    flush_table_writes();
    EXPECT_EQ(log.count("Could not open t/1.xml for writing: Is a directory"), 1);
    fs::remove("t/~1.xml.tmp");
    ASSERT_TRUE(store("t", "1.xml", "row"));
    flush_table_writes();
    EXPECT_EQ(log.count("Wrote t/1.xml again"), 1);
    EXPECT_TRUE(take_failed_table_writes().empty());
}

TEST_F(table_writer_test, the_stop_drains_the_queue_and_later_jobs_are_written_at_once) {
    pause_table_writer(true);
    for (int i = 1; i <= 20; i++) ASSERT_TRUE(store("t", (std::to_string(i) + ".xml").c_str(), std::to_string(i)));
    stop_table_writer();
    EXPECT_FALSE(table_writer_running());
    for (int i = 1; i <= 20; i++) EXPECT_EQ(slurp("t/" + std::to_string(i) + ".xml"), std::to_string(i));
    ASSERT_TRUE(store("t", "1.xml", "after"));
    EXPECT_EQ(slurp("t/1.xml"), "after");
}

// --- through the tables --------------------------------------------------------------

class table_writer_tables_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        take_failed_table_writes();
        read_table(domains, str("domains"), 0, 0);
        start_table_writer();
    }
    void TearDown() override {
        pause_table_writer(false);
        stop_table_writer();
        take_failed_table_writes();
        reserve_table_files(domains, str());
    }
};

TEST_F(table_writer_tables_test, a_row_deleted_after_a_queued_write_stays_deleted) {
    pause_table_writer(true);
    int row = domains.create_row(false);
    domains.set(row, str("name"), str("gone.example"), true, true);
    domains.delete_row(row);
    int kept = domains.create_row(false);
    domains.set(kept, str("name"), str("kept.example"), true, true);
    EXPECT_FALSE(exists("domains/" + std::to_string(kept) + ".xml"));
    pause_table_writer(false);
    flush_table_writes();
    EXPECT_FALSE(exists("domains/" + std::to_string(row) + ".xml"));
    EXPECT_NE(slurp("domains/" + std::to_string(kept) + ".xml").find("kept.example"), std::string::npos);
    // Read back (read_table waits for the writer itself).
    domains.set(kept, str("name"), str("again.example"), true, true);
    read_table(domains, str("domains"), 0, 0);
    EXPECT_FALSE(domains.has_row(row));
    EXPECT_EQ(domains.get(kept, str("name")).to_string(), "again.example");
}

TEST_F(table_writer_tables_test, a_row_the_writer_failed_to_write_is_written_again) {
    log_capture log;
    int row = domains.create_row(false);
    std::string path = "domains/" + std::to_string(row) + ".xml", tmp = "domains/~" + std::to_string(row) + ".xml.tmp";
    fs::create_directories(tmp);
    domains.set(row, str("name"), str("late.example"), true, true);
    flush_table_writes();
    EXPECT_EQ(log.count("Could not open " + path + " for writing: Is a directory"), 1);
    EXPECT_EQ(failed_table_write_count(), 1);
    EXPECT_FALSE(exists(path));
    // Space is back: the retry writes the row although nothing changed it.
    fs::remove(tmp);
    EXPECT_EQ(save_unsaved_rows_of_all_tables(), 0);
    flush_table_writes();
    EXPECT_NE(slurp(path).find("late.example"), std::string::npos);
    EXPECT_EQ(failed_table_write_count(), 0);
    EXPECT_FALSE(domains.has_unsaved_rows());
    EXPECT_FALSE(domains.is_dirty(row));
}

}  // namespace
