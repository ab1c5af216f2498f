// The table class in memory: cells, ids, indexes, lookups and changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/table.h"
#include "config/table_writer.h"
#include "config_fixture.h"
#include "table_log_capture.h"

namespace {

using ids = std::vector<int32_t>;

// A table with columns a (indexed), b and c.
struct abc_table : ::testing::Test {
    table t{false};
    void SetUp() override {
        t.add_field("a", true);
        t.add_field("b", false);
        t.add_field("c", false);
    }
    int row(const char* a, const char* b, const char* c = "") {
        int id = t.create_row(false);
        t.set(id, "a", a, false, false);
        t.set(id, "b", b, false, false);
        t.set(id, "c", c, false, false);
        return id;
    }
};

TEST_F(abc_table, get_and_set_cells) {
    int r = t.create_row(false);
    EXPECT_EQ(r, 1);
    t.set(r, "b", "x&y", false, false);
    EXPECT_EQ(t.get(r, "b"), "x&y");
    EXPECT_EQ(t.get(r, "a"), "");
    EXPECT_EQ(t.get(r, "nosuch"), "");
    EXPECT_EQ(t.get(99, "b"), "");
    t.set(r, "nosuch", "v", true, true);
    std::map<str, str> m;
    t.get_row(r, m);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m[str("b")], "x&y");
    t.get_row(42, m);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(t.column_index("c"), 2);
    EXPECT_EQ(t.column_index("d"), -1);
}

TEST_F(abc_table, row_cells_are_the_cells_in_place) {
    int r = row("1", "x&y", "z");
    const table_cells* cells = t.row_cells(r);
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->size(), 3u);
    EXPECT_EQ((*cells)[t.column_index("b")], "x&y");
    EXPECT_EQ((*cells)[t.column_index("c")], "z");
    EXPECT_EQ(&(*cells)[0], &(*t.row_cells(r))[0]);   // no copy
    EXPECT_EQ(t.row_cells(r + 1), nullptr);
    EXPECT_EQ(t.row_cells(0), nullptr);
    t.delete_row(r);
    EXPECT_EQ(t.row_cells(r), nullptr);
}

TEST_F(abc_table, row_zero_and_negative_ids_are_never_rows) {
    t.set(0, "a", "v", false, false);
    t.set(-3, "a", "v", false, false);
    EXPECT_EQ(t.row_count(), 0);
    EXPECT_EQ(t.create_row(false), 1);
}

TEST_F(abc_table, deleted_ids_are_not_reused) {
    row("1", "");
    row("2", "");
    row("3", "");
    t.delete_row(2);
    EXPECT_EQ(t.create_row(false), 4);
    t.delete_row(77);   // missing row: nothing
    EXPECT_EQ(t.row_count(), 3);
}

TEST_F(abc_table, set_on_missing_row_creates_it_and_raises_next_id) {
    t.set(17, "b", "v", false, false);
    EXPECT_TRUE(t.has_row(17));
    EXPECT_EQ(t.get_next_id(), 18);
    EXPECT_EQ(t.create_row(false), 18);
    EXPECT_EQ(t.find("a", ""), 17);   // the new row is in the index with an empty cell
}

TEST_F(abc_table, refusing_table_logs_and_creates_nothing) {
    t.set_create_on_write();
    log_capture log;
    t.set(12, "a", "v", true, true);
    EXPECT_FALSE(t.has_row(12));
    EXPECT_EQ(t.row_count(), 0);
    EXPECT_EQ(log.count("Writing to row that does not exist, ignoring request"), 1);
    int r = t.create_row(false);   // existing rows can still be written
    t.set(r, "a", "v", false, false);
    EXPECT_EQ(t.get(r, "a"), "v");
}

TEST_F(abc_table, walking_with_next_row_id_ends_when_current_is_deleted) {
    row("x", "");
    row("y", "");
    row("z", "");
    EXPECT_EQ(t.first_row_id(), 1);
    EXPECT_EQ(t.last_row_id(), 3);
    EXPECT_EQ(t.next_row_id(1), 2);
    EXPECT_EQ(t.prev_row_id(3), 2);
    EXPECT_EQ(t.prev_row_id(1), 0);
    EXPECT_EQ(t.next_row_id(3), 0);
    t.delete_row(2);
    EXPECT_EQ(t.next_row_id(2), 0);
    EXPECT_EQ(t.prev_row_id(2), 0);
    table empty(false);
    EXPECT_EQ(empty.first_row_id(), 0);
    EXPECT_EQ(empty.last_row_id(), 0);
}

// The same queries on an indexed and an unindexed first column give the
// same rows where the order of values is the order of ids.
TEST_F(abc_table, find_family_indexed_and_not) {
    row("p", "1", "x");   // 1
    row("q", "1", "y");   // 2
    row("p", "2", "x");   // 3
    row("p", "1", "y");   // 4
    for (const char* col : {"a", "b"}) {
        SCOPED_TRACE(col);
        const char* v = std::string(col) == "a" ? "p" : "1";
        EXPECT_EQ(t.find(col, v), 1);
        EXPECT_EQ(t.find_last(col, v), 4);
        EXPECT_EQ(t.find(col, "none"), 0);
        EXPECT_EQ(t.find_next_same(1, col), std::string(col) == "a" ? 3 : 2);
        EXPECT_EQ(t.find_prev_same(4, col), std::string(col) == "a" ? 3 : 2);
        EXPECT_EQ(t.find_next_same(4, col), 0);
        EXPECT_EQ(t.find_prev_same(1, col), 0);
        EXPECT_EQ(t.find_next_same(99, col), 0);
    }
    EXPECT_EQ(t.find2("a", "p", "b", "1"), 1);
    EXPECT_EQ(t.find_last2("a", "p", "b", "1"), 4);
    EXPECT_EQ(t.find2("b", "1", "c", "y"), 2);
    EXPECT_EQ(t.find_last2("b", "1", "c", "y"), 4);
    EXPECT_EQ(t.find3("a", "p", "b", "1", "c", "y"), 4);
    EXPECT_EQ(t.find3("a", "p", "b", "2", "c", "y"), 0);
    EXPECT_EQ(t.count("a", "p"), 3);
    EXPECT_EQ(t.count("b", "1"), 3);
    EXPECT_EQ(t.count2("a", "p", "c", "x"), 2);
    EXPECT_EQ(t.count2("c", "y", "b", "1"), 2);
    // Unknown columns give empty answers.
    EXPECT_EQ(t.find("zz", "p"), 0);
    EXPECT_EQ(t.find2("a", "p", "zz", ""), 0);
    EXPECT_EQ(t.count("zz", ""), 0);
    EXPECT_TRUE(t.select("zz", "", 10, 0, false).empty());
    EXPECT_EQ(t.find_next_same(1, "zz"), 0);
}

TEST_F(abc_table, index_order_is_order_of_writes) {
    row("v", "");   // 1
    row("v", "");   // 2
    row("v", "");   // 3
    // Rewriting row 1 with the same value moves it to the end of the entries.
    t.set(1, "a", "v", false, false);
    EXPECT_EQ(t.find("a", "v"), 2);
    EXPECT_EQ(t.find_last("a", "v"), 1);
    EXPECT_EQ(t.select("a", "v", 10, 0, false), (ids{2, 3, 1}));
    EXPECT_EQ(t.find_next_same(3, "a"), 1);
    EXPECT_EQ(t.find_prev_same(2, "a"), 0);
    // Descending never uses the index.
    EXPECT_EQ(t.select("a", "v", 10, 0, true), (ids{3, 2, 1}));
}

TEST_F(abc_table, select_limit_offset_descending) {
    for (int i = 1; i <= 10; i++) row("m", i % 2 ? "odd" : "even");
    row("n", "odd");
    // offset 2, limit 3 over 10 matches: matches 3 to 5.
    EXPECT_EQ(t.select("a", "m", 3, 2, false), (ids{3, 4, 5}));
    EXPECT_EQ(t.select("b", "odd", 3, 2, false), (ids{5, 7, 9}));
    EXPECT_EQ(t.select("a", "m", 3, 2, true), (ids{8, 7, 6}));
    EXPECT_EQ(t.select("a", "m", 0, 0, false), ids{});
    EXPECT_EQ(t.select("a", "m", -1, 0, false), ids{});
    EXPECT_EQ(t.select("a", "m", 100, 20, false), ids{});
    EXPECT_EQ(t.select2("a", "m", "b", "odd", 2, 1, false), (ids{3, 5}));
    EXPECT_EQ(t.select2("b", "odd", "a", "n", 5, 0, false), (ids{11}));
    EXPECT_EQ(t.select3("a", "m", "b", "even", "c", "", 100, 0, true), (ids{10, 8, 6, 4, 2}));
    EXPECT_EQ(t.select_all(3, 1, false), (ids{2, 3, 4}));
    EXPECT_EQ(t.select_all(2, 0, true), (ids{11, 10}));
    EXPECT_EQ(t.select_not_equal("a", "m"), (ids{11}));
    EXPECT_EQ(t.select_not_equal("b", "odd").size(), 5u);
}

TEST_F(abc_table, select_at_least_and_prefix_match) {
    row("b", "1", "12345");   // 1
    row("a", "1", "123");     // 2
    row("c", "2", "99");      // 3
    row("b", "1", "4");       // 4
    // Indexed: value order, then order of writes.
    EXPECT_EQ(t.select_at_least("a", "b", "b", "1"), (ids{1, 4}));
    EXPECT_EQ(t.select_at_least("a", "a", "b", "1"), (ids{2, 1, 4}));
    // Unindexed: id order.
    EXPECT_EQ(t.select_at_least("c", "2", "b", "1"), (ids{4}));
    EXPECT_TRUE(t.has_prefix_match("a", "b", "c", "123"));
    EXPECT_TRUE(t.has_prefix_match("a", "b", "c", ""));
    EXPECT_FALSE(t.has_prefix_match("a", "a", "c", "1234"));   // shorter cell
    EXPECT_TRUE(t.has_prefix_match("b", "2", "c", "9"));
    EXPECT_FALSE(t.has_prefix_match("b", "3", "c", ""));
    EXPECT_FALSE(t.has_prefix_match("b", "1", "zz", ""));
}

TEST_F(abc_table, delete_rows_and_clear) {
    row("k", "1");   // 1
    row("k", "2");   // 2
    row("j", "1");   // 3
    row("k", "1");   // 4
    t.delete_rows2("a", "k", "b", "1");
    EXPECT_EQ(t.select_all(10, 0, false), (ids{2, 3}));
    t.delete_rows("b", "1");   // unindexed column
    EXPECT_EQ(t.select_all(10, 0, false), (ids{2}));
    t.delete_rows("a", "k");
    EXPECT_EQ(t.row_count(), 0);
    EXPECT_EQ(t.count("a", "k"), 0);
    row("x", "");
    t.clear();
    EXPECT_EQ(t.row_count(), 0);
    EXPECT_EQ(t.get_next_id(), 1);
    EXPECT_EQ(t.create_row(false), 1);
    EXPECT_EQ(t.column_count(), 3);
}

TEST_F(abc_table, add_field_existing_name_switches_index_only) {
    row("x", "v");
    row("y", "v");
    t.add_field("b", true);
    EXPECT_EQ(t.column_count(), 3);
    EXPECT_TRUE(t.is_indexed(1));
    EXPECT_EQ(t.find("b", "v"), 1);
    EXPECT_EQ(t.index_statistics(), "idx=3 size=2 col=3 2 2 2 2");
    t.add_field("a", false);
    EXPECT_FALSE(t.is_indexed(0));
    EXPECT_EQ(t.find("a", "y"), 2);
    t.add_field("", true);
    EXPECT_EQ(t.column_count(), 3);
    // A new column gives every row one more empty cell.
    t.add_field("d", true);
    EXPECT_EQ(t.get(1, "d"), "");
    EXPECT_EQ(t.count("d", ""), 2);
    EXPECT_EQ(t.column_names(), (std::vector<str>{"a", "b", "c", "d"}));
}

TEST_F(abc_table, set_row_and_clear_row) {
    std::map<str, str> m{{"a", "1"}, {"b", "2"}, {"zz", "3"}};
    t.set_row(5, m);
    EXPECT_EQ(t.get(5, "a"), "1");
    EXPECT_EQ(t.get(5, "b"), "2");
    EXPECT_TRUE(t.is_dirty(5));
    t.clear_row(5);
    EXPECT_TRUE(t.has_row(5));
    EXPECT_EQ(t.get(5, "a"), "");
    EXPECT_EQ(t.find("a", ""), 5);
}

// A persistent table in a scratch directory with a change callback.
struct persistent_table : ::testing::Test {
    scratch_dir dir;
    table t{true};
    std::vector<int> calls;
    void SetUp() override {
        t.add_field("name", true);
        t.add_field("x", false);
        t.set_change_callback([this](table&, int row) { calls.push_back(row); });
        read_table(t, "tbl", 0, 0);
    }
    bool exists(const char* f) { return std::filesystem::exists(std::string("tbl/") + f); }
};

TEST_F(persistent_table, unchanged_value_runs_callback_but_writes_nothing) {
    t.set(1, "name", "a", true, true);
    ASSERT_TRUE(exists("1.xml"));
    EXPECT_EQ(calls, (std::vector<int>{1}));
    std::filesystem::remove("tbl/1.xml");
    t.set(1, "name", "a", true, true);
    EXPECT_FALSE(exists("1.xml"));   // clean row: not rewritten
    EXPECT_EQ(calls, (std::vector<int>{1, 1}));
    t.set(1, "name", "b", true, false);   // notify false: no callback
    EXPECT_TRUE(exists("1.xml"));
    EXPECT_EQ(calls.size(), 2u);
    t.set(1, "x", "q", false, true);   // save false: notify has no effect
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(t.is_dirty(1));
}

// The id file covers every row file before the row file is written; rows
// kept in memory only move the id in memory.
TEST_F(persistent_table, set_above_next_id_writes_index_with_the_saved_row) {
    t.set(17, "x", "v", false, false);
    EXPECT_EQ(t.get_next_id(), 18);
    EXPECT_EQ(t.get_saved_next_id(), 0);
    EXPECT_FALSE(exists("index.txt"));
    EXPECT_FALSE(exists("17.xml"));   // not saved
    EXPECT_EQ(t.create_row(true), 18);
    EXPECT_TRUE(exists("18.xml"));
    EXPECT_EQ(t.get_saved_next_id(), 19);
    EXPECT_TRUE(exists("index.txt"));
    t.set(17, "x", "w", true, false);   // below the stored id: no new id file
    EXPECT_EQ(t.get_saved_next_id(), 19);
    EXPECT_TRUE(exists("17.xml"));
}

TEST_F(persistent_table, create_row_without_save_stays_in_memory) {
    int r = t.create_row(false);
    EXPECT_FALSE(exists("1.xml"));
    EXPECT_FALSE(t.is_dirty(r));
    EXPECT_TRUE(calls.empty());
}

TEST_F(persistent_table, delete_and_clear_remove_files_and_call_back) {
    for (int i = 0; i < 3; i++) t.set(t.create_row(true), "name", "n", true, true);
    calls.clear();
    t.delete_row(2);
    EXPECT_FALSE(exists("2.xml"));
    EXPECT_EQ(calls, (std::vector<int>{2}));
    t.delete_row(2);   // nothing, no callback
    EXPECT_EQ(calls.size(), 1u);
    calls.clear();
    t.clear();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    EXPECT_FALSE(exists("1.xml"));
    EXPECT_FALSE(exists("3.xml"));
    EXPECT_EQ(t.get_next_id(), 1);
    EXPECT_EQ(t.create_row(false), 1);
}

// The indexes read their values from the rows: a table read again from its
// directory answers from the rows it holds now, with no entry left of a row
// whose file has gone, through the one-column and the pair index alike.
TEST_F(persistent_table, indexes_answer_from_the_rows_read_again) {
    t.add_pair_index("x", "name");
    const char* cells[][2] = {{"a", "p"}, {"a", "q"}, {"b", "p"}, {"a", "p"}};
    for (auto& c : cells) {
        int r = t.create_row(false);
        t.set(r, "name", c[0], false, false);
        t.set(r, "x", c[1], true, false);
    }
    EXPECT_EQ(t.select_pair("name", "a", "x", "p"), (ids{1, 4}));
    flush_table_writes();
    std::filesystem::remove("tbl/1.xml");
    read_table(t, "tbl", 0, 0);
    EXPECT_FALSE(t.has_row(1));
    EXPECT_EQ(t.select_pair("name", "a", "x", "p"), (ids{4}));
    EXPECT_EQ(t.select_pair("x", "p", "name", "a"), (ids{4}));
    EXPECT_EQ(t.select("name", "a", all_rows, 0, false), (ids{2, 4}));
    EXPECT_EQ(t.find("name", "b"), 3);
    // A row written after the read joins the values it finds.
    t.set(5, "name", "a", false, false);
    t.set(5, "x", "p", false, false);
    EXPECT_EQ(t.select_pair("name", "a", "x", "p"), (ids{4, 5}));
    // The first row of a value changes its cell: the value's other rows
    // stay found by it, the row by its new value.
    t.set(4, "name", "c", false, false);
    EXPECT_EQ(t.select_pair("name", "a", "x", "p"), (ids{5}));
    EXPECT_EQ(t.select_pair("name", "c", "x", "p"), (ids{4}));
    EXPECT_EQ(t.select("name", "a", all_rows, 0, false), (ids{2, 5}));
    EXPECT_EQ(t.count("name", "c"), 1);
}

TEST(table_spare, non_persistent_table_touches_no_files) {
    scratch_dir dir;
    table t(false);
    t.add_field("a", false);
    read_table(t, "np", 0, 0);
    t.set(t.create_row(true), "a", "v", true, true);
    t.set(5, "a", "v", true, true);
    EXPECT_FALSE(std::filesystem::exists("np"));
}

}  // namespace

namespace {

// The pair index selects the rows a walk over every row selects, through
// sets, changes, deletes and a clear, in either column order; in the order
// the rows received their pair.
TEST_F(abc_table, pair_index_selects_what_a_scan_selects) {
    table plain{false};
    plain.add_field("a", true);
    plain.add_field("b", false);
    plain.add_field("c", false);
    t.add_pair_index("b", "a");
    const char* as[] = {"x", "y", "xy", ""};
    const char* bs[] = {"1", "2", "12", ""};
    unsigned seed = 7;
    auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    auto check = [&]() {
        for (const char* a : as)
            for (const char* b : bs) {
                SCOPED_TRACE(std::string(a) + "," + b);
                ids got = t.select_pair("a", a, "b", b), swapped = t.select_pair("b", b, "a", a);
                ids want = plain.select2("a", a, "b", b, INT32_MAX, 0, false);
                EXPECT_EQ(got, swapped);
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
                EXPECT_EQ(got, want);
            }
    };
    for (int i = 0; i < 300; i++) {
        int op = next() % 4, id = 1 + next() % 40;
        const char* a = as[next() % 4];
        const char* b = bs[next() % 4];
        for (table* x : {&t, &plain}) {
            if (op == 0) x->delete_row(id);
            else if (op == 1) x->set(id, "a", a, false, false);
            else if (op == 2) x->set(id, "b", b, false, false);
            else x->set(id, "c", a, false, false);
        }
        if (i % 50 == 49) check();
    }
    // A pair does not run into another pair of the same bytes.
    int r1 = t.create_row(false);
    t.set(r1, "a", "xy", false, false);
    t.set(r1, "b", "1", false, false);
    EXPECT_TRUE(t.select_pair("a", "x", "b", "y1").empty());
    t.clear();
    EXPECT_TRUE(t.select_pair("a", "xy", "b", "1").empty());
    int first = row("x", "1"), second = row("x", "1"), third = row("x", "1");
    EXPECT_EQ(t.select_pair("b", "1", "a", "x"), (ids{first, second, third}));
    // A row whose value is written again goes to the end.
    t.set(first, "b", "1", false, false);
    EXPECT_EQ(t.select_pair("a", "x", "b", "1"), (ids{second, third, first}));
}

// The rows' links of an index live in one probed array: entries of rows
// whose homes collide, erased in any order, are all found again, and the
// walk through the entries of one value follows the order of the writes.
TEST(table_index_rows, links_survive_any_order_of_inserts_and_erases) {
    table_index::row_links links;
    std::map<int32_t, int32_t> model;   // row -> its link's next, as a marker
    unsigned seed = 11;
    auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 20000; i++) {
        // Dense ids (as rows get them) and sparse ones (rows deleted long ago).
        int32_t row = next() % 3 ? 1 + int32_t(next() % 300) : int32_t(1 + next() % 2000000000);
        if (next() % 3 == 0) {
            EXPECT_EQ(links.erase(row), model.erase(row) == 1);
        } else {
            links.insert(row).next = row ^ 0x5a5a;
            model[row] = row ^ 0x5a5a;
        }
        ASSERT_EQ(links.size(), model.size());
        ASSERT_LE(links.size() * 4, links.capacity() * 3);
        if (i % 997 == 0)
            for (int32_t probe = 1; probe <= 300; probe++) {
                const table_index::link* l = links.find(probe);
                auto m = model.find(probe);
                ASSERT_EQ(l != nullptr, m != model.end()) << probe;
                if (l) EXPECT_EQ(l->next, m->second);
            }
    }
    for (auto& [row, marker] : model) {
        const table_index::link* l = links.find(row);
        ASSERT_NE(l, nullptr) << row;
        EXPECT_EQ(l->next, marker);
    }
    for (auto& [row, marker] : model) EXPECT_TRUE(links.erase(row));
    EXPECT_EQ(links.size(), 0u);
    EXPECT_EQ(links.find(1), nullptr);
    EXPECT_EQ(links.find(0), nullptr);
}

// Many values come and go (the value array grows and drops erased
// slots while rows link into it), a few values have many rows.
TEST_F(abc_table, index_walks_stay_whole_when_rows_and_values_come_and_go) {
    std::map<int, std::string> value;   // row -> its "a"
    std::vector<std::string> vs;
    for (int i = 0; i < 400; i++) vs.push_back(i < 3 ? std::string(1, char('p' + i)) : "v" + std::to_string(i));
    unsigned seed = 5;
    auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    auto check = [&]() {
        for (const std::string& v : vs) {
            ids want;
            for (auto& [r, x] : value)
                if (x == v) want.push_back(r);
            // Rows are written once, in id order: the index lists them so.
            ASSERT_EQ(t.select("a", str::from(v), INT32_MAX, 0, false), want) << v;
            ASSERT_EQ(t.count("a", str::from(v)), (int)want.size()) << v;
            ASSERT_EQ(t.find_last("a", str::from(v)), want.empty() ? 0 : want.back()) << v;
        }
        ids at_least = t.select_at_least("a", "v3", "b", "");
        ids want;
        for (const std::string& v : vs) {
            if (v < std::string("v3")) continue;
            for (auto& [r, x] : value)
                if (x == v) want.push_back(r);
        }
        std::sort(at_least.begin(), at_least.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(at_least, want);
    };
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 2000; i++) {
            if (!value.empty() && next() % (round == 1 ? 2 : 3) == 0) {
                auto it = value.begin();
                std::advance(it, next() % value.size());
                t.delete_row(it->first);
                value.erase(it);
            } else {
                const std::string& v = vs[next() % 4 ? next() % 3 : next() % vs.size()];
                int r = t.create_row(false);
                t.set(r, "a", str::from(v), false, false);
                value[r] = v;
            }
        }
        check();
    }
    while (!value.empty()) {
        t.delete_row(value.begin()->first);
        value.erase(value.begin());
    }
    check();
    EXPECT_EQ(t.find("a", "p"), 0);
}

}  // namespace

namespace {

// Every kind of change moves the change count, reads never do.
TEST_F(abc_table, every_change_moves_the_change_count_and_reads_do_not) {
    int r1 = row("x", "1");
    int r2 = row("y", "2");
    row("y", "3");
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"set", [&] { t.set(r1, "b", "9", false, false); }},
        {"set of the same value", [&] { t.set(r1, "b", "9", false, false); }},
        {"create_row", [&] { t.create_row(false); }},
        {"set_row", [&] { t.set_row(r1, {{str("c"), str("z")}}); }},
        {"clear_row", [&] { t.clear_row(r1); }},
        {"delete_row", [&] { t.delete_row(r2); }},
        {"delete_rows", [&] { t.delete_rows("a", "y"); }},
        {"delete_rows2", [&] { t.delete_rows2("a", "x", "b", ""); }},
        {"clear", [&] { t.clear(); }},
        {"add_field", [&] { t.add_field("d", false); }},
        {"read_table", [&] { read_table(t, str(), 0, 0); }},
    };
    for (auto& c : cases) {
        uint64_t before = t.change_count();
        t.get(1, "a");
        t.select("a", "y", 10, 0, false);
        EXPECT_EQ(t.change_count(), before) << c.what;
        c.change();
        EXPECT_GT(t.change_count(), before) << c.what;
    }
}

}  // namespace

namespace {

// Cells are kept in exactly sized arrays and short values share buffers:
// every cell reads back what was written, whatever its neighbours, the
// other rows and later columns do.
TEST(table_cells_storage, cells_round_trip_through_shared_values_and_new_columns) {
    table t(false);
    const int columns = 19;
    for (int c = 0; c < columns; c++) t.add_field(str::format("c%d", c), c % 3 == 0);
    std::string long_text(300, 'L');
    // A received message whose pieces become cells.
    str message = str::from("domain.example|1|" + long_text + "|" + std::string(4000, 'm'));
    struct cell_case {
        const char* what;
        str value;
    } cases[] = {
        {"empty", str()},
        {"short, repeated in every row", message.substr(0, 14)},
        {"one byte", message.substr(15, 1)},
        {"long", message.substr(17, 300)},
        {"unique per row", str()},   // filled per row below
    };
    const int n_cases = int(sizeof cases / sizeof cases[0]);
    std::vector<int> ids;
    for (int i = 0; i < 50; i++) {
        int id = t.create_row(false);
        ids.push_back(id);
        for (int c = 0; c < columns; c++) {
            const cell_case& k = cases[(c + i) % n_cases];
            t.set(id, str::format("c%d", c), k.value.empty() && k.what[0] == 'u' ? str::format("row %d col %d", i, c) : k.value,
                  false, false);
        }
    }
    message = str();   // the cells do not depend on the message
    auto expected = [&](int i, int c) {
        const cell_case& k = cases[(c + i) % n_cases];
        if (k.what[0] == 'u') return str::format("row %d col %d", i, c);
        if (k.what[0] == 'l') return str::from(long_text);
        return str::from(k.value.to_string());
    };
    // One copy of a row changes; no other row sees it.
    t.set(ids[0], str("c1"), str("changed"), false, false);
    t.add_field("late", true);
    t.set(ids[1], str("late"), str("1"), false, false);
    for (size_t i = 0; i < ids.size(); i++) {
        const table_cells* cells = t.row_cells(ids[i]);
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(cells->size(), size_t(columns + 1));
        // Only the cells with text take room, and no more than they need.
        int with_text = 0;
        for (int c = 0; c <= columns; c++) with_text += !(*cells)[c].empty();
        EXPECT_EQ(cells->used(), with_text) << "row " << i;
        EXPECT_EQ(cells->bytes(), 8 + 8 + with_text * sizeof(str)) << "row " << i;
        for (int c = 0; c < columns; c++) {
            str want = i == 0 && c == 1 ? str("changed") : expected(int(i), c);
            EXPECT_EQ((*cells)[c], want) << cases[(c + i) % n_cases].what << ", row " << i << ", column " << c;
            // A cell never keeps the message alive: its buffer is no larger
            // than its own class.
            EXPECT_LE((*cells)[c].buffer_capacity(), 428) << "row " << i << ", column " << c;
        }
        EXPECT_EQ(t.get(ids[i], str("late")), i == 1 ? "1" : "");
    }
    // Indexed lookups see the shared values.
    EXPECT_EQ(t.count(str("c0"), str("domain.example")), 10);
    EXPECT_EQ(t.find(str("c0"), str("domain.example")), ids[1]);
    // Two rows with the same short value share one buffer.
    EXPECT_EQ(t.get(ids[1], str("c0")).buffer_id(), t.get(ids[6], str("c0")).buffer_id());
}

}  // namespace

namespace {

// Cells are kept sparse (a bit per column, texts of the filled ones only):
// any sequence of writes, clears and new columns reads back as a plain
// array of texts would, across the 64-column words of the bitmap.
TEST(table_cells_storage, sparse_cells_follow_a_plain_model) {
    table t(false);
    int columns = 60;
    for (int c = 0; c < columns; c++) t.add_field(str::format("k%d", c), c % 7 == 0);
    std::vector<std::vector<std::string>> model(4);
    std::vector<int> ids;
    for (auto& m : model) {
        ids.push_back(t.create_row(false));
        m.assign(columns, std::string());
    }
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto check = [&](const char* when) {
        for (size_t i = 0; i < ids.size(); i++) {
            const table_cells* cells = t.row_cells(ids[i]);
            ASSERT_NE(cells, nullptr);
            int with_text = 0;
            for (int c = 0; c < columns; c++) {
                with_text += !model[i][c].empty();
                ASSERT_EQ(t.get_at(ids[i], c), str::from(model[i][c])) << when << ", row " << i << ", column " << c;
                ASSERT_EQ((*cells)[c], str::from(model[i][c])) << when << ", row " << i << ", column " << c;
            }
            EXPECT_EQ(cells->used(), with_text) << when << ", row " << i;
            EXPECT_EQ((*cells)[columns + 5], "") << when;
            EXPECT_EQ((*cells)[-1], "") << when;
            // A row without text has no block at all.
            EXPECT_EQ(cells->bytes() == 0, with_text == 0) << when << ", row " << i;
        }
    };
    const char* values[] = {"", "", "1", "true", "a longer text that is not shared between many rows at all, 70+ b"};
    for (int round = 0; round < 3; round++) {
        for (int step = 0; step < 600; step++) {
            int i = int(next(uint32_t(ids.size())));
            int c = int(next(uint32_t(columns)));
            std::string v = values[next(5)];
            if (v == "1" && next(2)) v = "row " + std::to_string(i) + " col " + std::to_string(c);
            t.set(ids[i], str::format("k%d", c), str::from(v), false, false);
            model[i][c] = v;
        }
        check("after the writes");
        // Every cell of one row cleared: the row keeps no block.
        for (int c = 0; c < columns; c++) t.set(ids[0], str::format("k%d", c), str(), false, false);
        model[0].assign(columns, std::string());
        check("after clearing a row");
        // New columns; the third round's cross into the bitmap's second word.
        for (int k = 0; k < 4; k++, columns++) {
            t.add_field(str::format("k%d", columns), k == 1);
            for (auto& m : model) m.push_back(std::string());
        }
        check("after new columns");
    }
    ASSERT_GT(columns, 64);
    t.set(ids[1], str::format("k%d", columns - 1), str("last"), false, false);
    model[1][columns - 1] = "last";
    check("after a cell in the second word");
    // The value indexes agree with the cells.
    for (int c = 0; c < columns; c += 7)
        for (size_t i = 0; i < ids.size(); i++)
            if (!model[i][c].empty())
                EXPECT_GE(t.count(str::format("k%d", c), str::from(model[i][c])), 1) << "column " << c;
}

// Both spellings of a name hash alike while the slots grow (collisions
// included): every column of a wide table is found by each, in its order,
// and a name one byte off is not.
TEST(Table, wide_table_finds_every_column_by_text_and_by_c_string) {
    table t{false};
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) names.push_back(i % 3 ? "c" + std::to_string(i) : std::to_string(i) + "_x");
    for (const std::string& n : names) t.add_field(n.c_str(), false);
    for (int i = 0; i < (int)names.size(); i++) {
        EXPECT_EQ(t.column_index(names[i].c_str()), i) << names[i];
        EXPECT_EQ(t.column_index(str(names[i].c_str())), i) << names[i];
        std::string off = names[i] + "y";
        EXPECT_EQ(t.column_index(off.c_str()), -1) << off;
        EXPECT_EQ(t.column_index(str(off.c_str()).substr(0, (int)off.size())), -1) << off;
    }
}

// Every way of naming a column reads and writes the same cell, and an
// unknown column or row answers empty through each of them.
TEST_F(abc_table, column_by_text_by_c_string_and_by_number_agree) {
    int r = row("1", "x&y", "z");
    struct form {
        const char* what;
        std::function<str(int, const char*)> read;
    } reads[] = {
        {"get(str)", [&](int id, const char* c) { return t.get(id, str(c)); }},
        {"get(char*)", [&](int id, const char* c) { return t.get(id, c); }},
        {"cell(str)", [&](int id, const char* c) { return t.cell(id, str(c)); }},
        {"cell(char*)", [&](int id, const char* c) { return t.cell(id, c); }},
        {"cell_at", [&](int id, const char* c) { return t.cell_at(id, t.column_index(str(c))); }},
        {"get_at", [&](int id, const char* c) { return t.get_at(id, t.column_index(c)); }},
    };
    for (const form& f : reads) {
        EXPECT_EQ(f.read(r, "a"), "1") << f.what;
        EXPECT_EQ(f.read(r, "b"), "x&y") << f.what;
        EXPECT_EQ(f.read(r, "nosuch"), "") << f.what;
        EXPECT_EQ(f.read(r, ""), "") << f.what;
        EXPECT_EQ(f.read(r + 1, "a"), "") << f.what;
        EXPECT_EQ(f.read(0, "a"), "") << f.what;
    }
    EXPECT_EQ(t.get(r, (const char*)nullptr), "");
    EXPECT_EQ(t.column_index((const char*)nullptr), -1);
    EXPECT_EQ(t.column_index("b"), t.column_index(str("b")));
    // The reference is the cell in place.
    EXPECT_EQ(&t.cell(r, "b"), &(*t.row_cells(r))[t.column_index("b")]);

    // Writes: each form reaches the cell and the index.
    t.set(r, "a", str("2"), false, false);
    EXPECT_EQ(t.find("a", str("2")), r);
    EXPECT_EQ(t.find(str("a"), str("2")), r);
    EXPECT_EQ(t.count("a", str("2")), 1);
    EXPECT_EQ(t.count(str("a"), str("1")), 0);
    t.set_at(r, t.column_index("a"), str("3"), false, false);
    EXPECT_EQ(t.find("a", str("3")), r);
    EXPECT_EQ(t.find("a", str("2")), 0);
    t.set(r, (const char*)nullptr, str("v"), false, false);
    t.set(r, "nosuch", str("v"), false, false);
    t.set_at(r, 7, str("v"), false, false);
    t.set_at(r, -1, str("v"), false, false);
    t.set_at(0, 0, str("v"), false, false);
    EXPECT_EQ(t.row_count(), 1);
    EXPECT_EQ(t.find("nosuch", str("v")), 0);
    EXPECT_EQ(t.count("nosuch", str("")), 0);
    std::map<str, str> m;
    t.get_row(r, m);
    EXPECT_EQ(m[str("a")], "3");
    EXPECT_EQ(m[str("b")], "x&y");
    EXPECT_EQ(m[str("c")], "z");
    EXPECT_EQ(m.size(), 3u);
    // A missing row written by number is made as by name.
    t.set_at(9, t.column_index("c"), str("w"), false, false);
    EXPECT_EQ(t.get(9, "c"), "w");
    EXPECT_EQ(t.create_row(false), 10);
}

}  // namespace

namespace {

// A row's cells set together end exactly as set one after the other: the
// texts, the dirty mark, the block's size, the value and pair indexes, with
// empty values, texts replaced and removed, cells past the first 64
// columns, a column named twice, an unknown column and a missing row.
TEST(Table, cells_set_together_end_as_set_in_turn) {
    table together{false}, in_turn{false};
    for (table* t : {&together, &in_turn}) {
        t->add_field("a", true);
        t->add_field("b", false);
        t->add_field("c", false);
        for (int i = 0; i < 66; i++) t->add_field(("f" + std::to_string(i)).c_str(), false);
        t->add_field("z", true);
        t->add_pair_index("b", "z");
        for (int i = 0; i < 12; i++) t->create_row(false);
    }
    const char* names[] = {"a", "b", "c", "f3", "f64", "z", "nosuch"};
    const char* values[] = {"", "v1", "v2", "a text long enough for a pool block of its own"};
    unsigned seed = 11;
    auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int step = 0; step < 1200; step++) {
        int row = 1 + next() % 14;   // 13 and 14 do not exist until written
        str n[3], v[3];
        for (int i = 0; i < 3; i++) {
            n[i] = str(names[next() % (step % 5 == 0 ? 7 : 6)]);
            v[i] = str(values[next() % 4]);
        }
        if (step % 7 == 0) {
            together.set_cells(row, {{n[0], v[0]}});
            in_turn.set(row, n[0], v[0], false, false);
        } else {
            together.set_cells(row, {{n[0], v[0]}, {n[1], v[1]}, {n[2], v[2]}});
            for (int i = 0; i < 3; i++) in_turn.set(row, n[i], v[i], false, false);
        }
        if (step % 50 == 0)
            for (table* t : {&together, &in_turn}) t->save_row(row, false);   // clears the dirty mark
        SCOPED_TRACE(step);
        ASSERT_EQ(together.row_count(), in_turn.row_count());
        ASSERT_EQ(together.change_count(), in_turn.change_count());
        for (int r = 1; r <= 14; r++) {
            std::map<str, str> got, want;
            together.get_row(r, got);
            in_turn.get_row(r, want);
            ASSERT_EQ(got, want) << r;
            ASSERT_EQ(together.is_dirty(r), in_turn.is_dirty(r)) << r;
            const table_cells* gc = together.row_cells(r);
            const table_cells* wc = in_turn.row_cells(r);
            ASSERT_EQ(gc == nullptr, wc == nullptr) << r;
            if (gc) {
                ASSERT_EQ(gc->size(), wc->size()) << r;
                ASSERT_EQ(gc->used(), wc->used()) << r;
            }
        }
        for (const char* value : values)
            for (const char* column : {"a", "z"})
                ASSERT_EQ(together.select(str(column), str(value), INT32_MAX, 0, false),
                          in_turn.select(str(column), str(value), INT32_MAX, 0, false))
                    << column << "=" << value;
        for (const char* b : values)
            for (const char* z : values)
                ASSERT_EQ(together.select_pair("b", b, "z", z), in_turn.select_pair("b", b, "z", z)) << b << "," << z;
    }
}

}  // namespace
