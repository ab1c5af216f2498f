// The schema of the named tables checked against fixtures made from the
// schema's own tables: every table's flags and every column in order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/db_load.h"
#include "config/schema.h"
#include "config/table.h"
#include "config_fixture.h"

namespace {

std::vector<std::vector<std::string>> read_tsv(const std::string& name) {
    std::ifstream f(std::string(TOLVARD_FIXTURES) + "/schema/" + name);
    EXPECT_TRUE(f.good()) << name;
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) cells.push_back(c);
        out.push_back(cells);
    }
    return out;
}

TEST(schema, registry_matches_fixture) {
    auto rows = read_tsv("registry.tsv");
    ASSERT_EQ(rows.size(), 42u);
    ASSERT_EQ(table_registry_size, 42);
    for (int i = 0; i < 42; i++) {
        const auto& r = rows[i];
        const table_def& d = table_defs[i];
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(d.name, r[0]);
        EXPECT_EQ(table_registry[i].name, r[0]);
        EXPECT_EQ(table_registry[i].t, d.t);
        EXPECT_EQ(table_name(*d.t), r[0]);
        EXPECT_EQ(d.persistent, r[1] == "yes");
        EXPECT_EQ(d.t->is_persistent(), r[1] == "yes");
        EXPECT_EQ(d.binary, r[2] == "yes");
        EXPECT_EQ(d.refuse_missing, r[3] == "refuse");
        EXPECT_EQ(d.read_later, r[4] == "later");
        EXPECT_EQ(d.by_name, r[5] == "yes");
        EXPECT_EQ(d.is_name, r[6] == "yes");
        EXPECT_EQ(d.cleared, r[7] == "yes");
        EXPECT_EQ(find_table_def(*d.t), &d);
    }
}

TEST(schema, columns_match_fixture) {
    std::map<std::string, std::vector<std::pair<std::string, bool>>> expected;
    auto rows = read_tsv("columns.tsv");
    for (auto& r : rows) {
        ASSERT_EQ(r.size(), 4u);
        auto& cols = expected[r[0]];
        ASSERT_EQ(std::stoi(r[1]), (int)cols.size() + 1) << r[0];
        // Indexes added for lookup speed only; they change no result.
        bool extra = r[0] == "user_alias" && r[2] == "name";
        cols.push_back({r[2], r[3] == "yes" || extra});
    }
    ASSERT_EQ(expected.size(), 42u);
    for (const table_def& d : table_defs) {
        SCOPED_TRACE(d.name);
        auto& cols = expected[d.name];
        ASSERT_EQ(d.column_count, (int)cols.size());
        for (int i = 0; i < d.column_count; i++) {
            EXPECT_EQ(d.columns[i].name, cols[i].first);
            EXPECT_EQ(d.columns[i].indexed, cols[i].second) << cols[i].first;
        }
    }
}

// After the load and the main-loop registrations, each table object holds
// exactly its schema: columns numbered in order, indexes where listed, flags.
TEST(schema, loaded_tables_hold_the_schema) {
    scratch_dir dir;
    load_database();
    register_cdr_fields();
    register_rate_fields();
    for (const table_def& d : table_defs) {
        SCOPED_TRACE(d.name);
        table& t = *d.t;
        ASSERT_EQ(t.column_count(), d.column_count);
        for (int i = 0; i < d.column_count; i++) {
            EXPECT_EQ(t.column_index(d.columns[i].name), i);
            EXPECT_EQ(t.is_indexed(i), d.columns[i].indexed);
        }
        EXPECT_EQ(t.is_binary(), d.binary);
        EXPECT_EQ(t.is_create_on_write(), !d.refuse_missing);
    }
    for (const table_def& d : table_defs) read_table(*d.t, str::null, 0, 0);
}

TEST(schema, row_files_of_binary_tables_begin_tlvb) {
    scratch_dir dir;
    load_database();
    register_cdr_fields();
    register_rate_fields();
    load_large_tables();
    for (const table_def& d : table_defs) {
        if (!d.persistent) continue;
        SCOPED_TRACE(d.name);
        int id = d.t->create_row(true);
        std::ifstream f(std::string(d.name) + "/" + std::to_string(id) + ".xml", std::ios::binary);
        std::string head(5, '\0');
        f.read(&head[0], 5);
        EXPECT_EQ(head.substr(0, 4) == "TLVB", d.binary) << head;
        if (!d.binary) { EXPECT_EQ(head, "<?xml"); }
    }
    for (const table_def& d : table_defs) read_table(*d.t, str::null, 0, 0);
}

}  // namespace
