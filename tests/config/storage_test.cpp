// Row files on disk: exact bytes of both forms, "index.txt", reading a
// directory, damaged input, failed writes and a writer killed mid-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/table.h"
#include "config_fixture.h"
#include "table_log_capture.h"

namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << data;
}

const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

struct storage : ::testing::Test {
    scratch_dir dir;
    table t{true};
    void SetUp() override {
        // Registration order differs from byte order on purpose.
        t.add_field("name", true);
        t.add_field("display", false);
        t.add_field("Zeta", false);
    }
    void load(const char* d = "tbl") { read_table(t, d, 0, 0); }
};

TEST_F(storage, xml_row_exact_bytes) {
    load();
    t.set(1, "name", "a<b", true, false);
    EXPECT_EQ(slurp("tbl/1.xml"), decl + "<row><name>a&lt;b</name></row>");
    t.set(1, "display", "'\"&<>", false, false);
    t.set(1, "Zeta", "z", true, false);
    EXPECT_EQ(slurp("tbl/1.xml"), decl +
                                      "<row><Zeta>z</Zeta><display>&apos;&quot;&amp;&lt;&gt;</display>"
                                      "<name>a&lt;b</name></row>");
    t.create_row(true);
    EXPECT_EQ(slurp("tbl/2.xml"), decl + "<row/>");
    EXPECT_EQ(slurp("tbl/index.txt"), "3");
}

TEST_F(storage, binary_row_exact_bytes) {
    t.set_binary();
    load();
    t.set(1, "name", "a<b", true, false);
    EXPECT_EQ(slurp("tbl/1.xml"), std::string("TLVB\x00\x04name\x00\x00\x00\x03" "a<b", 4 + 2 + 4 + 4 + 3));
    t.create_row(true);
    EXPECT_EQ(slurp("tbl/2.xml"), "TLVB");
}

// Whatever the cell holds comes back byte for byte, in either form, and
// either form is read by any table.
TEST_F(storage, round_trip_both_forms) {
    const std::string nasty = std::string("x&amp;y <z/> 'q' \"w\"\r\n\tend &lt; \xc3\xa9") ;
    const std::string with_nul = std::string("a\0b\x01\xff", 5);
    for (bool bin : {false, true}) {
        SCOPED_TRACE(bin);
        table w(true);
        w.add_field("name", true);
        w.add_field("display", false);
        if (bin) w.set_binary();
        std::string d = bin ? "bin" : "txt";
        read_table(w, str::from(d), 0, 0);
        w.set(3, "name", str::from(nasty), true, false);
        w.set(4, "name", "plain", false, false);
        w.set(4, "display", str::from(bin ? with_nul : std::string("multi\nline")), true, false);
        // Read it into a table of the other form.
        table r(true);
        r.add_field("name", true);
        r.add_field("display", false);
        if (!bin) r.set_binary();
        read_table(r, str::from(d), 0, 0);
        EXPECT_EQ(r.row_count(), 2);
        EXPECT_EQ(r.get(3, "name").to_string(), nasty);
        EXPECT_EQ(r.get(4, "display").to_string(), bin ? with_nul : "multi\nline");
        EXPECT_EQ(r.find("name", str::from(nasty)), 3);
        EXPECT_EQ(r.get_next_id(), 5);
        EXPECT_FALSE(r.is_dirty(3));
    }
}

TEST_F(storage, directory_with_index_and_other_files) {
    put("tbl/1.xml", decl + "<row><name>one</name></row>");
    put("tbl/2.xml", decl + "<row>\r\n  <name>two</name>\r\n  <display>D</display>\r\n</row>\r\n");
    put("tbl/index.txt", "7");
    put("tbl/notes.txt", "hello");
    load();
    EXPECT_EQ(t.row_count(), 2);
    EXPECT_EQ(t.get(2, "display"), "D");
    EXPECT_EQ(t.get_next_id(), 7);
    EXPECT_EQ(t.create_row(false), 7);
}

// Without an id file (or with one older than the row files) the next id
// lies above every row read: no id on disk is given again.
TEST_F(storage, no_index_file_starts_above_the_highest_row) {
    for (int i : {1, 2, 4}) put("tbl/" + std::to_string(i) + ".xml", decl + "<row/>");
    load();
    EXPECT_EQ(t.get_next_id(), 5);
    EXPECT_EQ(t.create_row(false), 5);
    EXPECT_FALSE(fs::exists("tbl/index.txt"));   // a row kept in memory writes no id file
    // The first saved row after a load writes the id file before its own.
    EXPECT_EQ(t.create_row(true), 6);
    EXPECT_EQ(slurp("tbl/index.txt"), "7");
}

TEST_F(storage, index_older_than_the_row_files_gives_no_id_twice) {
    put("tbl/index.txt", "2");
    for (int i : {3, 7}) put("tbl/" + std::to_string(i) + ".xml", decl + "<row><name>r</name></row>");
    load();
    EXPECT_EQ(t.get_next_id(), 8);
    EXPECT_EQ(t.create_row(true), 8);
    // Many rows that are never saved, then saved ones, then a reload as
    // after a kill -9 at that moment: every saved row is back, and no id
    // of a saved row is handed out again.
    for (int i = 0; i < 100; i++) t.create_row(false);
    int saved = t.create_row(true);
    t.set(saved, "name", "kept", true, false);
    EXPECT_EQ(slurp("tbl/index.txt"), std::to_string(saved + 1));
    load();
    EXPECT_EQ(t.row_count(), 4);
    EXPECT_EQ(t.get(saved, "name"), "kept");
    int next = t.create_row(true);
    EXPECT_GT(next, saved);
}

TEST_F(storage, unknown_column_is_dropped_on_next_save) {
    put("tbl/5.xml", decl + "<row><name>n</name><gone>old</gone></row>");
    load();
    EXPECT_EQ(t.get(5, "name"), "n");
    EXPECT_EQ(t.get(5, "display"), "");
    t.set(5, "display", "d", true, false);
    EXPECT_EQ(slurp("tbl/5.xml"), decl + "<row><display>d</display><name>n</name></row>");
}

TEST_F(storage, delete_removes_file_quietly) {
    load();
    t.set(5, "name", "x", true, false);
    ASSERT_TRUE(fs::exists("tbl/5.xml"));
    t.delete_row(5);
    EXPECT_FALSE(fs::exists("tbl/5.xml"));
    log_capture log;
    t.set(6, "name", "", false, false);   // a row that never had a file
    t.delete_row(6);
    EXPECT_EQ(log.count("Cannot remove file tbl/6.xml"), 0);
}

// Damaged input: a row file that exists but cannot be read whole (empty,
// cut anywhere, not well-formed, not a row) loads no row; it is moved aside
// as "<id>.xml.bad", logged, and its id stays reserved. Whole files load,
// whatever blanks, comments and unknown columns they hold.
TEST_F(storage, damaged_row_files) {
    struct {
        const char* file;
        std::string data;
        bool row;              // whole: loaded as a row; else set aside
        const char* name;      // expected name cell
        const char* display;   // expected display cell
    } cases[] = {
        {"1.xml", "garbage that is not xml", false, "", ""},
        {"2.xml", decl + "<other><name>x</name></other>", false, "", ""},
        {"3.xml", decl + "<row><name>ok</name><display>cut", false, "", ""},
        {"4.xml", decl + "<row>\n<!-- c --><name>ok</name> <x/>\r\n<display>d</display></row>", true, "ok", "d"},
        {"13.xml", decl + "<row><name>ok</name><>x</><display>d</display></row>", false, "", ""},
        {"5.xml", "", false, "", ""},
        {"6.xml", std::string("TLVB\x00\x04name\x00\x00\x00\x02ok\x00\x07" "display\x00\x00\x00\x09" "cut", 32), false, "", ""},
        {"7.xml", std::string("TLVB\x00\x04name\x00\x00\x00\x02ok\x00", 17), false, "", ""},
        {"8.xml", std::string("TLVB\x00\x04nam", 9), false, "", ""},
        {"9.xml", std::string("TLVB\x00\x00\x00\x00\x00\x01x\x00\x04name\x00\x00\x00\x01y", 22), true, "y", ""},
        {"10.xml", std::string("TLVB\x00\x04name\xff\xff\xff\xffz", 15), false, "", ""},
        {"11.xml", decl + "<row><name>a&amp;b&unknown;&#65;</name></row>", true, "a&b&unknown;&#65;", ""},
        {"12.xml", "<row", false, "", ""},
        {"14.xml", decl + "<row><name/><display></display></row>", true, "", ""},
        {"15.xml", decl + "<row><name>ok</name></row", false, "", ""},
        {"16.xml", decl + "<row><name>ok</name>", false, "", ""},
        {"17.xml", decl + "<row><name>ok</name></row>\r\n", true, "ok", ""},
        {"18.xml", decl + "<row><name>ok</name></row>trailing", false, "", ""},
        {"19.xml", decl, false, "", ""},
        {"20.xml", "TLV", false, "", ""},
        {"21.xml", "TLVB", true, "", ""},
        {"22.xml", decl + "<row/>", true, "", ""},
        {"23.xml", decl + "<rows/>", false, "", ""},
        {"24.xml", decl + "<row><name>a<b>c</b></name></row>", false, "", ""},
        {"25.xml", "\xEF\xBB\xBF" + decl + "<row><name>bom</name></row>", true, "bom", ""},
    };
    for (auto& c : cases) put(std::string("tbl/") + c.file, c.data);
    log_capture log;
    load();
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        int id = std::stoi(c.file);
        std::string path = std::string("tbl/") + c.file;
        EXPECT_EQ(t.has_row(id), c.row);
        EXPECT_EQ(t.is_damaged_row(id), !c.row);
        EXPECT_EQ(t.get(id, "name").to_string(), c.name);
        EXPECT_EQ(t.get(id, "display").to_string(), c.display);
        EXPECT_EQ(fs::exists(path), c.row);
        EXPECT_EQ(is_whole_row_text(str(c.data.data(), (int)c.data.size())), c.row);
        if (!c.row) {
            EXPECT_EQ(slurp(path + ".bad"), c.data);   // kept for the administrator
            int lines = 0;
            for (const std::string& l : log.lines())
                if (l.rfind("Table: row file " + path + " ", 0) == 0) lines++;
            EXPECT_EQ(lines, 1);
        }
    }
    // The ids stay reserved: no new row takes one of them.
    EXPECT_GT(t.get_next_id(), 24);
    for (int i = 0; i < 5; i++) EXPECT_FALSE(t.is_damaged_row(t.create_row(true)));

    // The next load keeps them damaged (not missing), and a second damage of
    // the same id keeps the first copy.
    put("tbl/3.xml", "");
    load();
    EXPECT_TRUE(t.is_damaged_row(1));
    EXPECT_TRUE(t.is_damaged_row(3));
    EXPECT_EQ(slurp("tbl/3.xml.bad"), cases[2].data);
    EXPECT_TRUE(fs::exists("tbl/3.xml.bad2"));
    EXPECT_GT(t.get_next_id(), 24);
    // A row file put back makes the row whole again.
    put("tbl/1.xml", decl + "<row><name>back</name></row>");
    load();
    EXPECT_FALSE(t.is_damaged_row(1));
    EXPECT_EQ(t.get(1, "name"), "back");
}

TEST(storage_names, set_aside_names) {
    int id = 0;
    EXPECT_TRUE(is_set_aside_file_name("7.xml.bad", &id));
    EXPECT_EQ(id, 7);
    EXPECT_TRUE(is_set_aside_file_name("12.xml.bad3", &id));
    EXPECT_EQ(id, 12);
    EXPECT_FALSE(is_set_aside_file_name("7.xml", nullptr));
    EXPECT_FALSE(is_set_aside_file_name("0.xml.bad", nullptr));
    EXPECT_FALSE(is_set_aside_file_name("x.xml.bad", nullptr));
    EXPECT_FALSE(is_set_aside_file_name("7.xml.badx", nullptr));
    EXPECT_FALSE(is_row_file_name("7.xml.bad", nullptr));
}

TEST_F(storage, damaged_index_file) {
    struct {
        std::string text;
        int next;
    } cases[] = {{"abc", 1}, {"-5", 1}, {"0", 1}, {"  42xyz", 42}, {"99999999999999", INT32_MAX}, {"", 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        put("tbl/index.txt", c.text);
        load();
        EXPECT_EQ(t.get_next_id(), c.next);
        int id = t.create_row(false);
        EXPECT_GE(id, 1);
    }
}

TEST_F(storage, missing_directory_gives_empty_table) {
    t.set(3, "name", "x", false, false);
    load("no/such/dir");
    EXPECT_EQ(t.row_count(), 0);
    EXPECT_EQ(t.get_next_id(), 1);
    EXPECT_EQ(t.get_dir(), "no/such/dir");
}

TEST(storage_names, only_canonical_integer_xml_names_are_rows) {
    struct {
        const char* name;
        int id;   // 0: not a row file
    } cases[] = {{"1.xml", 1},         {"123.xml", 123},    {"2147483647.xml", INT32_MAX},
                 {"0.xml", 0},         {"-1.xml", 0},       {"+7.xml", 0},
                 {"007.xml", 0},       {"../x.xml", 0},     {"../1.xml", 0},
                 {"1.xml.tmp", 0},     {"~1.xml.tmp", 0},   {"1.XML", 0},
                 {"1.2.xml", 0},       {".xml", 0},         {"x.xml", 0},
                 {"2147483648.xml", 0}, {"index.txt", 0},   {"table.xml", 0},
                 {" 1.xml", 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int id = 0;
        EXPECT_EQ(is_row_file_name(c.name, &id), c.id != 0);
        if (c.id) { EXPECT_EQ(id, c.id); }
    }
    EXPECT_TRUE(is_temporary_file_name("~1.xml.tmp"));
    EXPECT_TRUE(is_temporary_file_name("~index.txt.tmp"));
    EXPECT_FALSE(is_temporary_file_name("1.xml"));
}

TEST_F(storage, leftover_temporary_files_are_ignored_and_cleared) {
    put("tbl/~5.xml.tmp", decl + "<row><name>half</name></row>");
    put("tbl/~index.txt.tmp", "99");
    put("tbl/1.xml", decl + "<row><name>one</name></row>");
    load();
    EXPECT_EQ(t.row_count(), 1);
    EXPECT_EQ(t.get_next_id(), 2);   // above the row read; the temporary "99" is ignored
    t.clear();
    EXPECT_FALSE(fs::exists("tbl/~5.xml.tmp"));
    EXPECT_FALSE(fs::exists("tbl/1.xml"));
}

TEST_F(storage, clear_also_removes_row_files_not_in_memory) {
    load();
    t.set(1, "name", "x", true, false);
    put("tbl/9.xml", decl + "<row/>");   // e.g. not yet read by a background load
    t.clear();
    EXPECT_FALSE(fs::exists("tbl/1.xml"));
    EXPECT_FALSE(fs::exists("tbl/9.xml"));
    EXPECT_EQ(slurp("tbl/index.txt"), "1");
}

// A write that fails is logged and keeps the row dirty; the next save of
// the row writes it.
TEST_F(storage, failed_write_keeps_row_dirty) {
    load();
    t.set(1, "name", "first", true, false);
    fs::create_directories("tbl/~1.xml.tmp");   // the temporary name cannot be opened
    {
        log_capture log;
        t.set(1, "name", "second", true, false);
        EXPECT_EQ(log.count("Could not open tbl/1.xml for writing: Is a directory"), 1);
    }
    EXPECT_TRUE(t.is_dirty(1));
    EXPECT_EQ(slurp("tbl/1.xml"), decl + "<row><name>first</name></row>");   // old file intact
    fs::remove("tbl/~1.xml.tmp");
    t.save_row(1, false);
    EXPECT_FALSE(t.is_dirty(1));
    EXPECT_EQ(slurp("tbl/1.xml"), decl + "<row><name>second</name></row>");

    fs::create_directories("tbl/~index.txt.tmp");
    t.set(10, "name", "x", false, false);
    EXPECT_EQ(t.get_saved_next_id(), 2);   // still what the file says
    fs::remove("tbl/~index.txt.tmp");
    t.create_row(true);
    EXPECT_EQ(slurp("tbl/index.txt"), "12");
}

// Writes that keep failing for one reason are logged once, and the rows
// reach the disk when the retry finds the way clear again, without another
// change to them.
TEST_F(storage, failed_writes_are_logged_once_and_retried) {
    load();
    t.set(1, "name", "first", true, false);
    fs::create_directories("tbl/~1.xml.tmp");
    fs::create_directories("tbl/~2.xml.tmp");
    fs::create_directories("tbl/~index.txt.tmp");
    log_capture log;
    for (int i = 0; i < 5; i++) {
        t.set(1, "name", str::format("v%d", i), true, false);
        t.set(2, "name", str::format("w%d", i), true, false);
        t.save_unsaved_rows();
    }
    EXPECT_EQ(log.count("Could not open tbl/1.xml for writing: Is a directory"), 1);
    EXPECT_EQ(log.count("Could not open tbl/2.xml for writing: Is a directory"), 1);
    EXPECT_EQ(log.count("Could not open tbl/index.txt for writing: Is a directory"), 1);
    EXPECT_TRUE(t.has_unsaved_rows());
    EXPECT_GT(t.save_unsaved_rows(), 0);
    fs::remove("tbl/~1.xml.tmp");
    fs::remove("tbl/~2.xml.tmp");
    fs::remove("tbl/~index.txt.tmp");
    EXPECT_EQ(t.save_unsaved_rows(), 0);
    EXPECT_FALSE(t.has_unsaved_rows());
    EXPECT_EQ(slurp("tbl/1.xml"), decl + "<row><name>v4</name></row>");
    EXPECT_EQ(slurp("tbl/2.xml"), decl + "<row><name>w4</name></row>");
    EXPECT_EQ(slurp("tbl/index.txt"), "3");
    EXPECT_EQ(log.count("Wrote tbl/1.xml again"), 1);
    // A deletion whose file could not be removed is retried too.
    fs::remove("tbl/2.xml");
    fs::create_directories("tbl/2.xml/inner");   // unlink fails on a directory
    t.delete_row(2);
    EXPECT_TRUE(t.has_unsaved_rows());
    fs::remove_all("tbl/2.xml");
    EXPECT_EQ(t.save_unsaved_rows(), 0);
}

TEST_F(storage, spare_like_table_without_directory_writes_nothing) {
    table s(true);
    s.add_field("a", false);
    s.set(s.create_row(true), "a", "v", true, true);
    EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(storage, batched_read_releases_lock_after_each_batch) {
    for (int i = 1; i <= 250; i++) put("tbl/" + std::to_string(i) + ".xml", decl + "<row/>");
    int before = read_table_pauses;
    read_table(t, "tbl", 10, 100);
    EXPECT_EQ(read_table_pauses - before, 2);
    EXPECT_EQ(t.row_count(), 250);
    before = read_table_pauses;
    read_table(t, "tbl", 0, 0);
    EXPECT_EQ(read_table_pauses, before);
}

// The large tables are read in the background some seconds after start;
// rows made before that (the first calls' records) must neither take the
// id of a stored row nor be dropped by the read.
TEST_F(storage, rows_made_before_a_background_read_keep_their_own_ids) {
    put("tbl/1.xml", decl + "<row><name>old1</name></row>");
    put("tbl/7.xml", decl + "<row><name>old7</name></row>");
    put("tbl/index.txt", "3");   // behind the files, as after a crash
    reserve_table_files(t, "tbl");
    int early = t.create_row(true);
    t.set(early, "name", "early", true, false);
    EXPECT_EQ(early, 8);
    EXPECT_EQ(slurp("tbl/1.xml"), decl + "<row><name>old1</name></row>");
    read_table(t, "tbl", 10, 1);
    EXPECT_EQ(t.row_count(), 3);
    EXPECT_EQ(t.get(1, "name"), "old1");
    EXPECT_EQ(t.get(7, "name"), "old7");
    EXPECT_EQ(t.get(8, "name"), "early");
    EXPECT_EQ(t.find("name", "early"), 8);
    EXPECT_EQ(t.create_row(false), 9);
    // A read without pauses still loads the directory afresh.
    read_table(t, "tbl", 0, 0);
    EXPECT_EQ(t.row_count(), 3);
}

TEST_F(storage, schema_file_round_trip) {
    load();
    t.set(1, "name", "x", false, false);
    t.write_schema_file();
    EXPECT_EQ(slurp("tbl/table.xml"),
              decl + "<table><row>Zeta</row><row>display</row><row index=\"true\">name</row></table>");
    t.read_schema_file();
    EXPECT_EQ(t.row_count(), 0);
    EXPECT_EQ(t.column_names(), (std::vector<str>{"Zeta", "display", "name"}));
    EXPECT_TRUE(t.is_indexed(t.column_index("name")));
    EXPECT_FALSE(t.is_indexed(t.column_index("Zeta")));
}

TEST_F(storage, row_files_are_private) {
    load();
    t.set(1, "name", "secret", true, false);
    struct stat st;
    ASSERT_EQ(stat("tbl/1.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every written XML row file is well-formed XML to an outside parser.
TEST_F(storage, xmllint_accepts_written_row_files) {
    if (system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    load();
    const char* values[] = {"plain", "a<b>c", "&amp; &lt;", "'\"", "line\r\nbreak\ttab", "\xc3\xa9t\xc3\xa9", "]]>"};
    int id = 0;
    for (const char* v : values) {
        id = t.create_row(true);
        t.set(id, "name", v, false, false);
        t.set(id, "display", v, false, false);
        t.save_row(id, false);
    }
    t.create_row(true);   // empty row
    std::string cmd = "xmllint --noout";
    for (auto& e : fs::directory_iterator("tbl"))
        if (e.path().extension() == ".xml") cmd += " " + e.path().string();
    EXPECT_EQ(system((cmd + " 2>&1").c_str()), 0) << cmd;
}

// A writer killed at an arbitrary moment leaves every row either old or new,
// never lost or half written.
TEST_F(storage, writer_killed_midway_loses_no_row) {
    const int rows = 200;
    load();
    t.add_field("gen", false);
    for (int i = 1; i <= rows; i++) {
        t.set(i, "name", "0", false, false);
        t.set(i, "display", std::string(200, 'x').c_str(), false, false);
        t.set(i, "gen", "0", true, false);
    }
    for (int round = 0; round < 4; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int gen = 1;; gen++) {
                str g = str::format("%d", gen);
                for (int i = 1; i <= rows; i++) {
                    t.set(i, "name", g, false, false);
                    t.set(i, "gen", g, true, false);
                }
            }
            _exit(0);
        }
        usleep(20000 + round * 15000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        table r(true);
        r.add_field("name", true);
        r.add_field("display", false);
        r.add_field("gen", false);
        read_table(r, "tbl", 0, 0);
        ASSERT_EQ(r.row_count(), rows);
        for (int i = 1; i <= rows; i++) {
            ASSERT_FALSE(r.get(i, "gen").empty()) << i;
            ASSERT_EQ(r.get(i, "name"), r.get(i, "gen")) << i;
            ASSERT_EQ(r.get(i, "display").length(), 200) << i;
        }
    }
}

}  // namespace

namespace {

// Row files enter the indexes in ascending id whatever order the directory
// lists them in: a walk of one value's rows goes from the oldest row to the
// newest, as it does for rows made while running.
TEST_F(storage, loaded_rows_are_indexed_in_id_order) {
    for (int id : {7, 120, 3, 45, 9, 1000, 2, 64, 31, 5})
        put("tbl/" + std::to_string(id) + ".xml", decl + "<row><name>q</name></row>");
    load();
    std::vector<int32_t> ids = t.select("name", "q", INT_MAX, 0, false);
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 5, 7, 9, 31, 45, 64, 120, 1000}));
    EXPECT_EQ(t.find_last("name", "q"), 1000);
    EXPECT_EQ(t.find_prev_same(1000, "name"), 120);
}

}  // namespace
