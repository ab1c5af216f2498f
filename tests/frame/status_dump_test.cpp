// The status dump: line names and order from the fixture made of the
// documented table, the table statistics, and a fixed number of lines.
#include "frame/status_dump.h"

#include <fstream>
#include <vector>

#include "core/timer.h"
#include "frame_fixture.h"
#include "sipserver/registrar.h"

namespace {

// One line of the fixture, its words separated by white space; table stays empty on count lines.
struct expected_line {
    std::string kind;    // "count" or "table"
    std::string label;
    std::string table;   // for table lines
};

// A fixture that cannot be opened gives an empty list, which the caller's check for 65 lines
// catches.
std::vector<expected_line> read_fixture() {
    std::vector<expected_line> lines;
    std::ifstream f(std::string(TOLVARD_FIXTURES) + "/frame/status_dump_lines.txt");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        expected_line e;
        in >> e.kind >> e.label >> e.table;
        lines.push_back(e);
    }
    return lines;
}

// A last line without its CR LF gets a visible mark: "a\r\nb" gives "a" and "b<no CR LF>", so the
// missing end fails the comparison.
std::vector<std::string> split_crlf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Any of the 42 named tables, "legs" included.
const table& named(const std::string& name) {
    for (const named_table& n : table_registry)
        if (name == n.name) return *n.t;
    // This records the failure without stopping the test; the return below only supplies the
    // reference that the signature demands.
    ADD_FAILURE() << "no table " << name;
    return domains;
}

struct status_dump : frame_test {};

TEST_F(status_dump, lines_in_the_documented_order) {
    std::vector<expected_line> expected = read_fixture();
    ASSERT_EQ(expected.size(), 65u);
    std::vector<std::string> lines = split_crlf(S(dump_object_counts()));
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++) {
        const expected_line& e = expected[i];
        std::string head = e.label + ": ";
        ASSERT_EQ(lines[i].rfind(head, 0), 0u) << "line " << i << ": " << lines[i];
        std::string value = lines[i].substr(head.size());
        if (e.kind == "count") {
            EXPECT_FALSE(value.empty());
            // Counts depend on what the process holds at the time, so only their form is checked:
            // digits and a minus sign.
            EXPECT_EQ(value.find_first_not_of("-0123456789"), std::string::npos) << lines[i];
        } else {
            // Asks the named table directly, which shows that the label is tied to the right
            // table.
            EXPECT_EQ(value, S(named(e.table).index_statistics())) << lines[i];
        }
    }
}

TEST_F(status_dump, table_statistics_and_counts_follow_the_state) {
    // An empty table: next id 1, no rows, its columns, a pair of zeros per
    // indexed column.
    std::vector<std::string> lines = split_crlf(S(dump_object_counts()));
    std::string wipers_line;
    for (const std::string& l : lines)
        if (l.rfind("wipers: ", 0) == 0) wipers_line = l;
    // Four zeros are two pairs, so two of the three columns are indexed.
    EXPECT_EQ(wipers_line, "wipers: idx=1 size=0 col=3 0 0 0 0");

    // Three rows move the next id from 1 to 4. Both pairs then read 3 3, although context is the
    // same in every row and name differs.
    for (int i = 0; i < 3; i++) {
        int w = wipers.create_row(false);
        wipers.set(w, str("context"), str("c"), false, false);
        wipers.set(w, str("name"), str::format("n%d", i), false, false);
    }
    timeout t;
    // Sixty seconds keeps the timer from firing before the dump is taken.
    t.start(http_thread_queue, rtimestamp::from_seconds(60), callback());
    int queued = http_thread_queue.size();
    lines = split_crlf(S(dump_object_counts()));
    for (const std::string& l : lines) {
        if (l.rfind("wipers: ", 0) == 0) { EXPECT_EQ(l, "wipers: idx=4 size=3 col=3 3 3 3 3"); }
        if (l.rfind("http_thread_queue: ", 0) == 0) { EXPECT_EQ(l, "http_thread_queue: " + std::to_string(queued)); }
    }
    t.cancel();
    // The loop above passes over a line that is absent, so the total is checked too.
    EXPECT_EQ(lines.size(), 65u);
}

TEST_F(status_dump, registrar_counts_are_the_maps_sizes) {
    // One phone registered: one record and its one address entry.
    reg_ins.clear();
    // Both maps are emptied first, since entries left by earlier tests would change the expected
    // 1.
    ipadr2regs.clear();
    reg_in& record = reg_ins.try_emplace(str("status-1@phone")).first->second;
    record.call_id = str("status-1@phone");
    ipadr2regs.insert(str("udp:127.0.0.1:5082"), record.call_id, str("201"));
    std::string text = S(dump_object_counts());
    reg_ins.clear();
    ipadr2regs.clear();
    // The CR LF on both sides ties the match to a whole line, so "reg_ins: 10" would not pass.
    EXPECT_NE(text.find("\r\nreg_ins: 1\r\n"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("\r\nipadr2regs: 1\r\n"), std::string::npos) << text.substr(0, 300);
}

}  // namespace
