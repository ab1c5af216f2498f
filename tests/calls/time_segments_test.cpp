// The time segments of a call object, its IVR call record and the pruning
// of the call-record tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/time_segments.h"
#include "calls_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "incoming_fixture.h"

using namespace calls_test;
using incoming_fixture::facility_log;

namespace {

// Each test gets one call c, an empty cdri and a clock moved by hand. segment with a new type
// closes the open phase and starts the next; with empty text it closes the last phase and writes
// the record.
class segments_test : public calls_fixture {
protected:
    void SetUp() override {
        calls_fixture::SetUp();
        cdri.clear();
        c = add_cobj(domain);
        // These cells reach the record under other column names, for example id as cid, iu as u
        // and tr as r.
        const std::vector<std::pair<const char*, const char*>> cells = {
            {"id", "c1@pbx"}, {"type", "attendant"}, {"iu", "7"},  {"ia", "8"},
            {"from", "<sip:41@pbx.example>"}, {"to", "<sip:42@pbx.example>"}, {"lang", "de"}, {"tr", "missed"}};
        for (auto& [k, v] : cells) cobjs.set(c, str(k), str(v), false, false);
    }
    // Sets an absolute time in milliseconds; it does not advance the clock by that amount.
    void at(uint64_t ms) { clock_ms() = ms; }
    void segment(const char* type) { cobj_set_segment(c, str(type)); }
    std::string col(const char* name) { return S(cobjs.get(c, str(name))); }
    int c = 0;
};

// Closing a phase adds its milliseconds to the cell named like its type: dw gets 1500 + 300 =
// 1800, dt gets 9000 - 2500 = 6500. The last dt is still open, so its 250 ms are missing from the
// cell, and st and ss describe that open phase.
TEST_F(segments_test, phases_accumulate_by_type) {
    at(1000000000000ull);
    segment("dw");
    EXPECT_EQ(col("ss"), "1000000000.0");
    at(1000000001500ull);
    segment("dr");
    at(1000000002200ull);
    segment("dw");
    at(1000000002500ull);
    segment("dt");
    at(1000000009000ull);
    segment("queue");   // timed, added nowhere
    at(1000000012000ull);
    segment("dt");
    at(1000000012250ull);
    EXPECT_EQ(col("dw"), "1800");
    EXPECT_EQ(col("dr"), "700");
    EXPECT_EQ(col("dt"), "6500");
    EXPECT_EQ(col("st"), "dt");
    EXPECT_EQ(col("ss"), "1000000012.0");
    EXPECT_EQ(cdri.row_count(), 0);
}

TEST_F(segments_test, the_same_type_again_changes_nothing) {
    at(1000000000000ull);
    segment("dr");
    at(1000000004000ull);
    segment("dr");
    EXPECT_EQ(col("ss"), "1000000000.0");
    // Still empty after 4000 ms, because time is added only when a phase closes. Repeating the
    // type neither closes it nor moves its start.
    EXPECT_EQ(col("dr"), "");
    segment("");
    segment("");
    EXPECT_EQ(cdri.row_count(), 1) << "the end writes one record";
}

TEST_F(segments_test, the_end_writes_one_record_of_fourteen_cells) {
    cobjs.set(c, str("dw"), str("abc"), false, false);   // no number: counts as 0
    at(1000000000000ull);
    segment("dw");
    // A hold that is open since 1000 ms. The end at 3250 adds 2250 to the 100 already in dh, which
    // gives 2350, and clears hs.
    cobjs.set(c, str("hs"), str("1000000001.0"), false, false);
    cobjs.set(c, str("dh"), str("100"), false, false);
    at(1000000003250ull);
    segment("");
    EXPECT_EQ(col("st"), "");
    EXPECT_EQ(col("hs"), "");
    EXPECT_EQ(col("dh"), "2350");
    ASSERT_EQ(cdri.row_count(), 1);
    int r = cdri.first_row_id();
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"cid", "c1@pbx"}, {"y", "attendant"}, {"u", "7"}, {"e", "8"}, {"f", "<sip:41@pbx.example>"},
        {"t", "<sip:42@pbx.example>"}, {"d", S(dec(domain))}, {"l", "de"}, {"s", "1000000003.250"},
        {"di", "3250"}, {"dr", ""}, {"dt", ""}, {"dh", "2350"}, {"r", "missed"}};
    // Fixes the width of the table, so a new column fails here until the list above is extended.
    ASSERT_EQ(cdri.column_count(), 14);
    for (auto& [k, v] : expected) EXPECT_EQ(S(cdri.get(r, str(k))), v) << k;
    segment("");
    EXPECT_EQ(cdri.row_count(), 1);
}

TEST_F(segments_test, no_segment_no_record) {
    segment("");
    // Call numbers without a row, 0 included, are ignored.
    cobj_set_segment(0, str(""));
    cobj_set_segment(9999, str("dw"));
    EXPECT_EQ(cdri.row_count(), 0);
    EXPECT_EQ(col("ss"), "");
}

// Both calls point to the group through iu. When the ringing call c ends, the one still waiting
// moves up to next.
TEST_F(segments_test, an_agent_group_offers_its_next_call_at_the_end) {
    int queue = users.create_row(false);
    users.set(queue, str("type"), str("acds"), false, false);
    users.set(queue, str("id"), str::format("%d", acds.create_row(false)), false, false);
    users.set(queue, str("domain"), str::format("%d", domain), false, false);
    cobjs.set(c, str("type"), str("acd"), false, false);
    cobjs.set(c, str("iu"), str::format("%d", queue), false, false);
    cobjs.set(c, str("is"), str("ringing"), false, false);
    int waiting = add_cobj(domain);
    cobjs.set(waiting, str("type"), str("acd"), false, false);
    cobjs.set(waiting, str("iu"), str::format("%d", queue), false, false);
    cobjs.set(waiting, str("is"), str("waiting"), false, false);
    // Opens a phase, since an end without one would write no record.
    segment("dr");
    // Created before the end so that it catches the message logged during it.
    facility_log log(LOG_APP, 7);
    segment("");
    // The next caller gets its stage; with no agent it is first in line.
    EXPECT_EQ(S(cobjs.get(waiting, str("is"))), "next");
    EXPECT_EQ(log.count("ACD: Next stage in  has no agents available"), 1);
    EXPECT_EQ(cdri.row_count(), 1);
}

// Rows with their time in "s"; the pruning works from the lowest id.
class prune_test : public calls_fixture {
protected:
    void SetUp() override {
        calls_fixture::SetUp();
        cdri.clear();
    }
    int add_row(const std::string& when) {
        int r = cdri.create_row(false);
        cdri.set(r, str("s"), B(when), false, false);
        return r;
    }
    static str B(const std::string& s) { return str(s.data(), (int)s.size()); }
    static constexpr uint64_t now_s = 1700000000;
    std::string ago(int64_t seconds) { return std::to_string((int64_t)now_s - seconds) + ".0"; }
    // The time passed is 500 ms after now_s. A row dated exactly one retention before now_s is
    // thus half a second over it and must still stay.
    void prune() { prune_cdr_table(s_cdr_keep, timestamp(now_s * 1000 + 500), cdri, str("s")); }
};

// A number without a unit means seconds, and blanks and line ends are ignored, so " 3 m\r\n" is
// 180. Empty text, abc and 0 give a retention of 0, which still keeps a row of the current second.
TEST_F(prune_test, retention_from_cdr_keep) {
    struct row {
        const char* keep;
        int64_t seconds;   // the retention
    } rows[] = {{"2h", 7200}, {"90", 90}, {"7d", 604800}, {" 3 m\r\n", 180}, {"1w", 604800},
                {"", 0},      {"abc", 0}, {"0", 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.keep);
        set_setting(s_cdr_keep, str(r.keep), false);
        cdri.clear();
        int older = add_row(ago(r.seconds + 1));
        int exact = add_row(ago(r.seconds));
        // Pruning stops at the first row it keeps, which is exact, so it does not reach this one.
        int beyond = add_row(ago(r.seconds + 100));   // older, but behind a young row
        prune();
        EXPECT_FALSE(cdri.has_row(older));
        EXPECT_TRUE(cdri.has_row(exact));
        EXPECT_TRUE(cdri.has_row(beyond));
    }
}

TEST_F(prune_test, default_keeps_seven_days_and_empty_times_go) {
    set_setting(s_cdr_keep, str("7d"), false);
    // A row without a time counts as old. It has to come before the young row, or pruning would
    // stop ahead of it.
    int empty = add_row("");
    int young = add_row(ago(604800 - 10));
    prune();
    EXPECT_FALSE(cdri.has_row(empty));
    EXPECT_TRUE(cdri.has_row(young));
}

TEST_F(prune_test, at_most_twenty_five_rows_per_record) {
    set_setting(s_cdr_keep, str("1h"), false);
    std::vector<int> old;
    for (int i = 0; i < 30; i++) old.push_back(add_row(ago(7200 + i)));
    int young = add_row(ago(60));
    prune();
    // Of the 30 old rows the first call removes 25, old[0] to old[24], which leaves 5 and the
    // young one. The second call removes those 5.
    EXPECT_EQ(cdri.row_count(), 6);
    EXPECT_FALSE(cdri.has_row(old[24]));
    EXPECT_TRUE(cdri.has_row(old[25]));
    prune();
    EXPECT_EQ(cdri.row_count(), 1);
    EXPECT_TRUE(cdri.has_row(young));
}

TEST_F(prune_test, writing_a_record_prunes_the_head) {
    set_setting(s_cdr_keep, str("60"), false);
    int stale = add_row(ago(1000));
    int c = add_cobj(domain);
    clock_ms() = now_s * 1000;
    cobj_set_segment(c, str("dw"));
    // Ending the segment writes the record and prunes without a call to prune. The stale row is
    // 1000 seconds old against a limit of 60, so only the new record is left.
    cobj_set_segment(c, str(""));
    EXPECT_FALSE(cdri.has_row(stale));
    EXPECT_EQ(cdri.row_count(), 1);
}

}  // namespace
