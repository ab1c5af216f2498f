// The two run-time tables of the calls: columns in schema order, indexes,
// not persistent and empty at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "calls_fixture.h"
#include "config/db_load.h"
#include "config/schema.h"
#include "config/table.h"
#include "sip/constants.h"

using namespace calls_test;

namespace {

class CallTables : public calls_fixture {};

// The column table of the fixture: "name yes|no" per line, in schema order.
std::vector<std::pair<std::string, bool>> fixture_columns(const char* file) {
    std::ifstream in(std::string(TOLVARD_FIXTURES) + "/calls/" + file);
    std::vector<std::pair<std::string, bool>> out;
    std::string name, indexed;
    while (in >> name >> indexed) out.push_back({name, indexed == "yes"});
    return out;
}

void check_table(table& t, const char* file, size_t count) {
    auto expected = fixture_columns(file);
    ASSERT_EQ(expected.size(), count) << file;
    std::vector<str> names = t.column_names();
    ASSERT_EQ(names.size(), count);
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(S(names[i]), expected[i].first) << i;
        EXPECT_EQ(t.is_indexed((int)i), expected[i].second) << expected[i].first;
    }
    EXPECT_FALSE(t.is_persistent());
}

}  // namespace

TEST_F(CallTables, ColumnsInSchemaOrderWithTheirIndexes) {
    check_table(cobjs, "cobjs_columns.txt", 34);
    check_table(legs, "legs_columns.txt", 35);
}

TEST_F(CallTables, NotPersistentAndEmptyAtStart) {
    // A load of the database from the scratch directory gives empty tables
    // and writes nothing for them, even after rows are made and saved.
    load_database();
    EXPECT_EQ(cobjs.row_count(), 0);
    EXPECT_EQ(legs.row_count(), 0);
    int c = cobjs.create_row(true);
    cobjs.set(c, str("state"), str("idle"), true, true);
    int l = legs.create_row(true);
    legs.set(l, str("ref"), dec(c), true, true);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(l, 1);
    for (const char* name : {"cobjs", "legs"}) {
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists("cobjs/index.txt"));
    EXPECT_FALSE(std::filesystem::exists("legs/1.xml"));
}

TEST_F(CallTables, IndexedLookupsFindTheRows) {
    int c = cobjs.create_row(false);
    for (const char* col : {"id", "type", "is", "iu", "ia", "domain"})
        cobjs.set(c, str(col), str("v-") + str(col), false, false);
    for (const char* col : {"id", "type", "is", "iu", "ia", "domain"}) {
        EXPECT_EQ(cobjs.find(str(col), str("v-") + str(col)), c) << col;
        EXPECT_EQ(cobjs.select(str(col), str("v-") + str(col), 2147483647, 0, false), std::vector<int32_t>{c});
    }
    int l = legs.create_row(false);
    for (const char* col : {"ref", "id", "cid", "ext", "trunk"})
        legs.set(l, str(col), str("w-") + str(col), false, false);
    for (const char* col : {"ref", "id", "cid", "ext", "trunk"}) EXPECT_EQ(legs.find(str(col), str("w-") + str(col)), l);
}

TEST(CallTexts, ConstantTextsOfTheCallsInOnePlace) {
    // Each line of the fixture: the constant's name, a blank, its text.
    std::ifstream in(std::string(TOLVARD_FIXTURES) + "/calls/constants.txt");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        std::string name = line.substr(0, blank), text = line.substr(blank + 1);
        const str* c = find_constant(name.c_str());
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(S(*c), text) << name;
        n++;
    }
    EXPECT_EQ(n, 77);
}
