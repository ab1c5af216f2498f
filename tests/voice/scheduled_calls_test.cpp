// Scheduled calls: the due time of a wake-up in the account's zone (also
// across daylight-saving changes), the start of one due call per run, and
// the rebuilding of the schedule at start-up.
#include "voice/scheduled_calls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../calls/routing_fixture.h"
#include "config/extension_settings.h"
#include "config/time_zones.h"
#include "voice/scheduled_jobs.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;

// The tests set the time by assigning to this variable. It moves only when a test changes it, so
// every run in between sees the same millisecond.
uint64_t wall_ms = 0;
void read_wall(uint64_t& ms) { ms = wall_ms; }

const uint64_t minute = 60000;
// 2025-03-04 09:29:53 UTC.
const uint64_t tuesday_092953 = 1741080593000ull;

// The assertion can sit here because the function returns void. If it fails, it leaves only this
// helper: SetUp still runs its remaining lines, and GoogleTest then skips the test body.
void read_zone_fixture() {
    std::ifstream in(TOLVARD_SOURCE_DIR "/tests/provisioning/timezones.xml");
    std::stringstream s;
    s << in.rdbuf();
    ASSERT_GT(read_time_zones(str::from(s.str())), 0);
}

// The schedule and the wall clock are global state, so they are set before each test and put back
// after it. Account 42 lives in Test+1, where the starting instant reads 10:29:53, and the wake-up
// times in the tests count from there.
class scheduled_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        read_zone_fixture();
        define_time_zone(str("Test+1"), 3600);
        wall_ms = tuesday_092953;
        timestamp::set_wall_clock(read_wall);
        scheduled_calls.clear();
        a42 = add_account(d, "42");
        add_registration(a42, "sip:42@192.0.2.42", "reg-42");
        set_ext(a42, "tz", "Test+1");
    }
    // The entries go first and the fake clock is taken out before the base class tears down, so
    // neither reaches the next test.
    void TearDown() override {
        scheduled_calls.clear();
        timestamp::set_wall_clock(nullptr);
        routing_fixture::routing_test_base::TearDown();
    }
    // Call rows stay in the table after a run, so the result counts all calls placed since the
    // test began, not those of the last run.
    std::vector<int> placed() {
        std::vector<int> out;
        for (int row : cobjs.select_all(100000, 0, false))
            if (cobjs.get(row, str("type")) == "caller") out.push_back(row);
        return out;
    }
    int a42 = 0;
};

TEST_F(scheduled_test, wakeup_time_in_the_zone_across_daylight_saving) {
    // A due time keeps the seconds of the current time. A minute already past today moves to the
    // next day: from 10:29, "10:28" is 1439 minutes away and "7" is 20 h 31 min, or 1231 minutes,
    // away.
    struct row {
        uint64_t now;
        const char* zone;
        const char* time;
        // UTC milliseconds. Across a clock change the distance is not the difference of the wall
        // times: in Berlin from 13:00:30 to 7:00 it is 17 hours in the March row, and from
        // 14:00:30 to 7:00 it is 18 hours in the October row.
        uint64_t due;
    } rows[] = {
        // Test+1 shows 10:29:53.
        {tuesday_092953, "Test+1", "10:29", tuesday_092953},                 // this minute: now
        {tuesday_092953, "Test+1", "10:30", tuesday_092953 + minute},        // seconds kept
        {tuesday_092953, "Test+1", "10:28", tuesday_092953 + 1439 * minute},
        {tuesday_092953, "Test+1", "7", tuesday_092953 + 1231 * minute},     // hour alone
        {tuesday_092953, "Test+1", "abc", tuesday_092953 + 811 * minute},    // 0:00
        {tuesday_092953, "Test+1", "25:70", tuesday_092953 + 941 * minute},  // wraps to 2:10
        {tuesday_092953, "GMT", "9:29", tuesday_092953},
        {tuesday_092953, "No/Such", "9:30", tuesday_092953 + minute},        // unknown: GMT
        // Berlin, 29 March 2025 13:00:30 CET; the clock skips 2:00 to 3:00.
        {1743249630000ull, "Europe/Berlin", "7:00", 1743310830000ull},       // 05:00:30 UTC
        {1743249630000ull, "Europe/Berlin", "2:30", 1743296430000ull},       // skipped: 3:00 CEST
        {1743249630000ull, "Europe/Berlin", "3:00", 1743296430000ull},
        {1743249630000ull, "Europe/Berlin", "1:59", 1743296370000ull},       // still CET
        // Berlin, 25 October 2025 14:00:30 CEST; the clock repeats 2:00 to 3:00.
        {1761393630000ull, "Europe/Berlin", "7:00", 1761458430000ull},       // 06:00:30 UTC
        {1761393630000ull, "Europe/Berlin", "2:30", 1761438630000ull},       // first occurrence
        {1761393630000ull, "Europe/Berlin", "3:30", 1761442230000ull + 3600000ull},
        {1761393630000ull, "Europe/Berlin", "14:00", 1761393630000ull},
    };
    for (const row& r : rows) {
        wall_ms = r.now;
        EXPECT_EQ(next_wakeup_time(str(r.time), str(r.zone)).value, r.due) << r.zone << " " << r.time;
        // The way back through the zone compares the seconds only, because hour and minute may
        // rightly differ from the request: the skipped 2:30 shows as 3:00.
        local_time shown = utc_to_local_time((uint32_t)(r.due / 1000), str(r.zone));
        EXPECT_EQ(shown.second, (int)(r.now / 1000 % 60)) << r.zone << " " << r.time;
    }
}

TEST_F(scheduled_test, wakeup_starts_once_per_run_and_clears_the_time) {
    int a43 = add_account(d, "43");
    add_registration(a43, "sip:43@192.0.2.43", "reg-43");
    set_ext(a43, "tz", "Test+1");
    ASSERT_TRUE(set_extension_setting(a42, str("wakeup"), str("10:29")));
    // Written without a colon, this still means 10:29: the second run below, at an unchanged
    // clock, finds it due.
    ASSERT_TRUE(set_extension_setting(a43, str("wakeup"), str("1029")));
    ASSERT_EQ(scheduled_calls.size(), 2u);
    // Storing the setting is what fills the schedule; the test never calls schedule_call here.
    // Both entries share one due time, and the one set first is started first.
    EXPECT_EQ(scheduled_calls.begin()->first.value, tuesday_092953);
    // Drops the commands queued during set-up, so that the StartDialog count below belongs to the
    // run alone.
    sent();
    facility_log log(LOG_APP, 5);
    run_scheduled_calls();
    EXPECT_EQ(log.count("Wakeup call for 42@pbx.example"), 1);
    std::vector<int> calls = placed();
    ASSERT_EQ(calls.size(), 1u);
    int c = calls[0];
    EXPECT_EQ(col(c, "is"), "wakeup");
    EXPECT_EQ(col(c, "i1"), S(dec(a42)));
    EXPECT_EQ(col(c, "i2"), "60");
    EXPECT_EQ(col(c, "i3"), "42");
    EXPECT_EQ(col(c, "i5"), "42");
    EXPECT_NE(col(c, "to").find("<sip:wakeup@pbx.example>"), std::string::npos) << col(c, "to");
    // The time is cleared as the call is placed, so a wake-up rings once and a later
    // load_wakeup_calls finds nothing to schedule for this account.
    EXPECT_EQ(S(extensions.get(record_of(a42), str("wakeup"))), "");
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    // The call goes to the contact the phone registered, not to its address at the PBX.
    EXPECT_EQ(starts[0]["URI"], "sip:42@192.0.2.42");
    EXPECT_NE(starts[0]["From"].find("wakeup@"), std::string::npos) << starts[0]["From"];
    // The second due call waits for the next run.
    EXPECT_EQ(scheduled_calls.size(), 1u);
    run_scheduled_calls();
    EXPECT_EQ(placed().size(), 2u);
    EXPECT_EQ(S(extensions.get(record_of(a43), str("wakeup"))), "");
    EXPECT_TRUE(scheduled_calls.empty());
    // With an empty schedule a run does nothing, so the count stays at two.
    run_scheduled_calls();
    EXPECT_EQ(placed().size(), 2u);
}

TEST_F(scheduled_test, entries_not_due_other_purposes_and_deleted_accounts) {
    // One millisecond ahead of the clock is not yet due, and the entry stays in the schedule for a
    // later run.
    schedule_call(timestamp(tuesday_092953 + 1), a42, str("wakeup"), str(), str());
    run_scheduled_calls();
    EXPECT_EQ(scheduled_calls.size(), 1u);
    EXPECT_TRUE(placed().empty());
    scheduled_calls.clear();
    // An unknown purpose and a missing account both use up their entry without placing a call.
    // Each run takes one due entry, so two runs are needed to empty the schedule.
    schedule_call(timestamp(tuesday_092953), a42, str("other"), str(), str());
    schedule_call(timestamp(tuesday_092953), 99999, str("wakeup"), str(), str());
    run_scheduled_calls();
    run_scheduled_calls();
    EXPECT_TRUE(scheduled_calls.empty());
    EXPECT_TRUE(placed().empty());
}

TEST_F(scheduled_test, callback_dials_the_number_for_the_account) {
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    // The due time is one second in the past: an entry that a run comes late for is still started.
    schedule_call(timestamp(tuesday_092953 - 1000), a201, str("callback"), str("203"), str("77"));
    facility_log log(LOG_APP, 5);
    run_scheduled_calls();
    std::vector<int> calls = placed();
    ASSERT_EQ(calls.size(), 1u);
    int c = calls[0];
    EXPECT_EQ(col(c, "is"), "cb");
    EXPECT_EQ(col(c, "i2"), "20");
    EXPECT_EQ(col(c, "i5"), "77");
    EXPECT_EQ(col(c, "i4"), S(dec(a201)));
    // The number is read back from the call, so the checks below ask only that the log line and
    // the To header carry that same number.
    std::string n = col(c, "i3");
    EXPECT_EQ(log.count("Callback call for 201@pbx.example to " + n), 1);
    EXPECT_NE(col(c, "to").find("\"" + n + "\" <sip:" + n + "@pbx.example>"), std::string::npos) << col(c, "to");
}

TEST_F(scheduled_test, cancel_removes_one_entry_and_a_new_time_replaces_the_old) {
    schedule_call(timestamp(5), a42, str("callback"), str("1"), str());
    schedule_call(timestamp(6), a42, str("callback"), str("2"), str());
    schedule_call(timestamp(7), a42, str("wakeup"), str(), str());
    // Of several entries with the same account and purpose, only the earliest goes: the one at 5
    // is removed, the one at 6 stays, and the wake-up at 7 is not touched.
    cancel_scheduled_call(a42, str("callback"));
    ASSERT_EQ(scheduled_calls.size(), 2u);
    EXPECT_EQ(S(scheduled_calls.begin()->second.number), "2");
    cancel_scheduled_call(a42, str("none"));
    EXPECT_EQ(scheduled_calls.size(), 2u);
    scheduled_calls.clear();
    set_extension_setting(a42, str("wakeup"), str("11:00"));
    // A new wake-up time replaces the account's old entry. The one left is 16 minutes away, from
    // 10:29 to 10:45, with the seconds kept.
    set_extension_setting(a42, str("wakeup"), str("10:45"));
    ASSERT_EQ(scheduled_calls.size(), 1u);
    EXPECT_EQ(scheduled_calls.begin()->first.value, tuesday_092953 + 16 * minute);
    // An empty time takes the entry out of the schedule.
    set_extension_setting(a42, str("wakeup"), str());
    EXPECT_TRUE(scheduled_calls.empty());
}

TEST_F(scheduled_test, start_up_schedules_every_extension_in_its_zone) {
    set_ext(a42, "wakeup", "10:31");
    set_ext(a201, "wakeup", "9:35");
    set_ext(a201, "tz", "GMT");
    set_ext(a202, "wakeup", "");
    // Loading rebuilds the schedule from the stored settings. This callback would sort first, so
    // the size and the first account below show that it was dropped.
    schedule_call(timestamp(1), a203, str("callback"), str("5"), str());
    load_wakeup_calls();
    ASSERT_EQ(scheduled_calls.size(), 2u);
    auto it = scheduled_calls.begin();
    EXPECT_EQ(it->second.account, a42);
    // Each account's own zone applies: 10:31 in Test+1 is 2 minutes away, while 9:35 in GMT is 6
    // minutes away and so comes second, although its wall time is the smaller one.
    EXPECT_EQ(it->first.value, tuesday_092953 + 2 * minute);
    ++it;
    EXPECT_EQ(it->second.account, a201);
    EXPECT_EQ(it->first.value, tuesday_092953 + 6 * minute);
    EXPECT_EQ(S(it->second.purpose), "wakeup");
}

}  // namespace
