// The database load, the table registry and the emptying of all tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "config/db_load.h"
#include "config/schema.h"
#include "config/table.h"
#include "config_fixture.h"
#include "table_log_capture.h"

namespace {

namespace fs = std::filesystem;

const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

void put(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << data;
}

bool has_row_files(const std::string& dir) {
    if (!fs::exists(dir)) return false;
    for (auto& e : fs::directory_iterator(dir))
        if (is_row_file_name(str::from(e.path().filename().string()), nullptr)) return true;
    return false;
}

// Every test starts from empty, detached tables in a scratch directory and
// leaves them so.
struct load : ::testing::Test {
    scratch_dir dir;
    void SetUp() override { detach(); }
    void TearDown() override { detach(); }
    static void detach() {
        for (const table_def& d : table_defs) read_table(*d.t, str::null, 0, 0);
    }
    // One row file with one cell in the directory of every named table.
    static void fill_directories() {
        for (const table_def& d : table_defs) {
            std::string col = d.columns[0].name;
            put(std::string(d.name) + "/1.xml", decl + "<row><" + col + ">v</" + col + "></row>");
            put(std::string(d.name) + "/index.txt", "5");
        }
    }
};

TEST(table_registry, names_byte_for_byte) {
    std::set<const table*> found;
    int by_name = 0, accepted = 0;
    for (const named_table& n : table_registry) {
        SCOPED_TRACE(n.name);
        const table_def* d = find_table_def(*n.t);
        ASSERT_NE(d, nullptr);
        bool is_legs = std::string(n.name) == "legs";
        EXPECT_EQ(&table_by_name(n.name) == n.t, !is_legs);
        EXPECT_EQ(is_table_name(n.name), d->is_name);
        by_name += &table_by_name(n.name) == n.t;
        accepted += is_table_name(n.name);
        found.insert(n.t);
    }
    EXPECT_EQ(found.size(), 42u);
    EXPECT_EQ(by_name, 41);
    EXPECT_EQ(accepted, 40);
    EXPECT_EQ(&table_by_name("webpages"), &webpages);
    EXPECT_FALSE(is_table_name("webpages"));
    EXPECT_FALSE(is_table_name("legs"));
    for (const char* bad : {"legs", "Domains", "domains ", "", "../domains", "nosuch"}) {
        SCOPED_TRACE(bad);
        log_capture log;
        table& t = table_by_name(bad);
        EXPECT_EQ(found.count(&t), 0u);
        EXPECT_EQ(table_name(t), std::string());
        EXPECT_EQ(log.count(std::string("Table ") + bad + " not found"), 1);
        EXPECT_FALSE(is_table_name(bad));
    }
    EXPECT_EQ(&table_by_name("legs"), &table_by_name("nosuch"));
}

TEST(table_registry, spare_table_ignores_everything) {
    scratch_dir dir;
    table& s = table_by_name("nosuch");
    s.set(1, "name", "x", true, true);
    EXPECT_EQ(s.row_count(), 0);
    EXPECT_EQ(s.get(1, "name"), "");
    EXPECT_EQ(s.column_count(), 0);
    s.set(s.create_row(true), "name", "x", true, true);
    s.clear();
    EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(load, reads_the_37_start_tables_only) {
    fill_directories();
    load_database();
    register_cdr_fields();
    register_rate_fields();
    int read = 0;
    for (const table_def& d : table_defs) {
        SCOPED_TRACE(d.name);
        bool at_start = !d.read_later;
        if (at_start) {
            read++;
            EXPECT_EQ(d.t->get_dir(), d.name);
            // Non-persistent tables get their directory and stay empty.
            EXPECT_EQ(d.t->row_count(), d.persistent ? 1 : 0);
            if (d.persistent) { EXPECT_EQ(d.t->get(1, d.columns[0].name), "v"); }
            EXPECT_EQ(d.t->get_next_id(), 5);
        } else {
            EXPECT_EQ(d.t->row_count(), 0);
        }
    }
    EXPECT_EQ(read, 37);
    EXPECT_EQ(cobjs.is_create_on_write(), false);
    EXPECT_EQ(legs.is_create_on_write(), false);
    EXPECT_TRUE(adrbook.is_binary());
    EXPECT_TRUE(webpages.is_binary());
    EXPECT_TRUE(cdrt.is_binary() && cdre.is_binary() && cdri.is_binary());
    EXPECT_FALSE(rates.is_binary());
    // A write to a missing call object is refused.
    log_capture log;
    cobjs.set(12, "id", "x", false, false);
    EXPECT_FALSE(cobjs.has_row(12));
    EXPECT_EQ(log.count("Writing to row that does not exist, ignoring request"), 1);
    domains.set(12, "name", "x", false, false);
    EXPECT_TRUE(domains.has_row(12));
}

TEST_F(load, loading_twice_gives_the_same_tables) {
    fill_directories();
    load_database();
    std::vector<std::string> first;
    for (const table_def& d : table_defs) first.push_back(d.t->index_statistics().to_string());
    // Run-time state is lost on a reload; memory-only tables start empty.
    macs.set(3, "adr", "00AA", false, false);
    domains.set(1, "display", "unsaved", false, false);
    load_database();
    EXPECT_EQ(macs.row_count(), 0);
    EXPECT_EQ(domains.get(1, "display"), "");
    for (size_t i = 0; i < first.size(); i++)
        EXPECT_EQ(table_defs[i].t->index_statistics().to_string(), first[i]) << table_defs[i].name;
}

TEST_F(load, large_tables_load_in_batches_and_log) {
    load_database();
    register_cdr_fields();
    register_rate_fields();
    for (int i = 1; i <= 250; i++) {
        std::string s = std::to_string(i);
        put("cdrt/" + s + ".xml", std::string("TLVB\x00\x03" "cid\x00\x00\x00", 12) + char(s.size()) + s);
    }
    put("adrbook/4.xml", decl + "<row><number>123</number></row>");
    int before = read_table_pauses;
    log_capture log;
    load_large_tables();
    EXPECT_EQ(read_table_pauses - before, 2);
    EXPECT_EQ(cdrt.row_count(), 250);
    EXPECT_EQ(cdrt.get(250, "cid"), "250");
    EXPECT_EQ(adrbook.find("number", "123"), 4);
    EXPECT_EQ(log.count("Table cdrt: Finished reading 250 rows"), 1);
    EXPECT_EQ(log.count("Table adrbook: Finished reading 1 rows"), 1);
    EXPECT_EQ(log.count("Table cdre: Finished reading 0 rows"), 0);
}

TEST_F(load, clear_all_tables_keeps_macs_cells_and_legs) {
    fill_directories();
    load_database();
    register_cdr_fields();
    register_rate_fields();
    load_large_tables();
    macs.set(1, "adr", "00AA", false, false);
    cells.set(1, "number", "555", false, false);
    legs.set(legs.create_row(false), "ref", "1", false, false);
    clear_all_tables();
    EXPECT_EQ(macs.row_count(), 1);
    EXPECT_EQ(cells.row_count(), 1);
    EXPECT_EQ(legs.row_count(), 1);
    for (const table_def& d : table_defs) {
        if (!d.cleared) continue;
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.t->row_count(), 0);
        EXPECT_EQ(d.t->get_next_id(), 1);
        if (d.persistent) { EXPECT_FALSE(has_row_files(d.name)); }
    }
}

}  // namespace
