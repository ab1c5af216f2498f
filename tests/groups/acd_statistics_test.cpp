// The daily statistics of an agent group: counts by outcome, totals and
// averages, the call rows newest first, the agent rows with their login
// periods, the end of the scan at the first record of an earlier day.
#include <gtest/gtest.h>

#include <string>

#include "../calls/incoming_fixture.h"
#include "../config/config_fixture.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "groups/acd_statistics.h"
#include "config/time_zones.h"

namespace {

using incoming_fixture::facility_log;

const uint64_t day_s = 1797206400;        // 2026-12-14 00:00:00 UTC
uint64_t clock_ms = (day_s + 41400) * 1000;   // 11:30:00
void read_clock(uint64_t& ms) { ms = clock_ms; }

std::string S(const str& s) { return s.to_string(); }
std::string at(int64_t seconds, int ms = 0) { return std::to_string(seconds) + "." + std::to_string(ms); }

class acd_statistics_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        clock_ms = (day_s + 41400) * 1000;
        timestamp::set_wall_clock(read_clock);
        d = add_domain("pbx.example");
        queue = add_account(d, "800", "acds");
        a201 = add_account(d, "201");
        a202 = add_account(d, "202");
        a203 = add_account(d, "203");
        set_extension(a201, "first_name", "Ann");
        set_extension(a201, "display_name", "<Lee>");
    }
    void TearDown() override { timestamp::set_wall_clock(nullptr); }

    // One call record of the queue; durations in milliseconds as text.
    int record(int64_t s, const char* e, const char* r, const char* di = "", const char* dr = "",
               const char* dt = "", const char* dh = "", const char* f = "<sip:5550100@carrier.example>",
               const char* t = "<sip:800@pbx.example>") {
        int row = cdri.create_row(false);
        const std::pair<const char*, std::string> cells[] = {
            {"u", std::to_string(queue)}, {"e", e}, {"r", r}, {"s", at(s)}, {"di", di}, {"dr", dr},
            {"dt", dt}, {"dh", dh}, {"f", f}, {"t", t}};
        for (const auto& [k, v] : cells) cdri.set(row, str(k), str::from(v), false, false);
        return row;
    }
    std::map<std::string, std::string> compute(bool previous_day, bool call_rows) {
        email_variables v;
        acd_compute_statistics(queue, v, previous_day, call_rows);
        std::map<std::string, std::string> out;
        for (const auto& [k, x] : v) out[S(k)] = S(x);
        return out;
    }
    void login_period(int agent, const std::string& s, const std::string& n) {
        int row = login.create_row(false);
        login.set(row, str("e"), dec(agent), false, false);
        login.set(row, str("g"), dec(queue), false, false);
        login.set(row, str("s"), str::from(s), false, false);
        login.set(row, str("n"), str::from(n), false, false);
    }
    int d = 0, queue = 0, a201 = 0, a202 = 0, a203 = 0;
};

TEST(acd_duration, edges) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, ""},       {-5, ""},         {1, "00:01"},      {59, "00:59"},     {75, "01:15"},
        {3599, "59:59"}, {3600, "1:00:00"}, {3601, "1:00:01"}, {3725, "1:02:05"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(S(acd_format_duration(seconds)), text) << seconds;
}

// One hand-made day with every end reason, answered calls with and without
// talking time, a deleted agent, a record of tomorrow and the older record
// that ends the scan.
TEST_F(acd_statistics_test, one_day_gives_every_key) {
    int gone = add_account(d, "299");
    acds.set(record_of(queue), str("all_agents"), str("202 201 nobody"), false, false);
    acds.set(record_of(queue), str("escagents"), str("203"), false, false);

    // Yesterday 23:59:30 plus one minute of hold only: still yesterday, the
    // hold time is not part of the record time. Ends the scan.
    record(day_s - 30, "", "rw", "", "", "", "60000");
    record(day_s - 30, "", "hw", "40000");   // plus 40 s of waiting: today 00:00:10
    record(day_s + 1000, "", "rw", "30000", "");
    record(day_s + 2000, "", "rr", "1000", "2000");
    record(day_s + 3000, "0", "hr", "", "-7000");
    record(day_s + 4000, "", "user", "abc");
    record(day_s + 5000, "", "soap");
    record(day_s + 6000, "", "busy-here");
    record(day_s + 7000, dec(a201).c_str(), "", "10400", "5500", "65499", "2000");
    record(day_s + 8000, dec(a202).c_str(), "", "20000", "4000", "0", "0");
    record(day_s + 9000, dec(gone).c_str(), "", "6000", "", "35000", "10000");
    record(day_s + 86400 + 100, "", "rw");   // tomorrow: skipped
    users.delete_row(gone);

    facility_log log(LOG_APP, 5);
    auto v = compute(false, false);
    const std::map<std::string, std::string> wanted = {
        {"date", "2026/12/14"},
        {"redirect_waiting", "1"}, {"redirect_ringing", "1"}, {"hangup_waiting", "1"},
        {"hangup_ringing", "1"},   {"user_interaction", "1"}, {"reason_soap", "1"},
        {"total_calls", "10"},     {"total_completed", "5"},
        {"total_ivr", "00:36"},    {"avg_ivr", "00:12"},
        {"total_ring", "00:10"},   {"avg_ring", "00:03"},
        {"total_talk", "01:40"},   {"avg_talk", "00:50"},
        {"total_hold", "00:12"},   {"avg_hold", "00:06"},
    };
    for (const auto& [k, x] : wanted) EXPECT_EQ(v[k], x) << k;
    EXPECT_EQ(v.count("calls"), 0u);
    EXPECT_EQ(v.size(), wanted.size() + 1);   // and "agents"
    EXPECT_EQ(log.count("Ref day 13, day 14, total acd calls 10"), 1);

    // Agents by name; the unresolved word and the deleted account are not
    // listed, the escalation agent is listed without calls.
    std::string agents = v["agents"];
    auto cells = [](std::initializer_list<const char*> list) {
        std::string out = "<tr>";
        for (const char* c : list) out += std::string("<td class=\"cText\">") + c + "</td>";
        return out + "</tr>\r\n";
    };
    EXPECT_EQ(agents, cells({"201", "Ann &#60;Lee&#62;", "", "1", "01:05", "00:02", "01:05", "00:02"}) +
                          cells({"202", "202", "", "1", "", "", "", ""}) +
                          cells({"203", "203", "", "0", "", "", "", ""}));
}

TEST_F(acd_statistics_test, call_rows_newest_first_and_escaped) {
    int odd = add_account(d, "x<y>");
    record(day_s + 600, "", "hw", "40000", "", "", "", "\"<b>Eve</b>\" <sip:5551234@carrier.example>");
    record(day_s + 3600 * 9 + 120, dec(odd).c_str(), "", "1000", "2000", "61000", "3000", "<sip:5550100@c.example>",
           "<sip:800@pbx.example>");
    auto v = compute(false, true);
    std::string calls = v["calls"];
    size_t second = calls.find("</tr>\r\n");
    ASSERT_NE(second, std::string::npos);
    std::string newest = calls.substr(0, second + 7);
    std::string older = calls.substr(second + 7);
    // 09:02:00 plus 1 + 2 + 61 s: 09:03; the agent's name as the To's name.
    EXPECT_EQ(newest,
              "<tr><td>5550100@c.example</td><td>800 (x&#60;y&#62;)</td><td>09:03</td><td>x&#60;y&#62;</td>"
              "<td>00:01</td><td>00:02</td><td>01:01</td><td>00:03</td></tr>\r\n");
    EXPECT_EQ(older.find("<tr><td class=\"cText\">&#60;b&#62;Eve&#60;/b&#62; (5551234@carrier.example)</td>"), 0u)
        << older;
    EXPECT_NE(older.find("<td class=\"cText\">00:10</td><td class=\"cText\"></td><td class=\"cText\">00:40</td>"
                         "<td class=\"cText\"></td></tr>\r\n"),
              std::string::npos)
        << older;
    EXPECT_EQ(calls.find("<b>"), std::string::npos);
}

// The scan ends at the first older record, with the line that names the
// first field that differs; nothing before it is counted.
TEST_F(acd_statistics_test, first_older_record_ends_the_scan) {
    struct row {
        int64_t s;
        const char* line;
    } rows[] = {
        {day_s - 400 * 86400, "Ref year 2025, year 2026, total acd calls 1"},
        {day_s - 20 * 86400, "Ref month 11, month 12, total acd calls 1"},
        {day_s - 3 * 86400, "Ref day 11, day 14, total acd calls 1"},
        {-1, "Ref year 1970, year 2026, total acd calls 1"},   // empty s
    };
    for (const row& r : rows) {
        cdri.clear();
        record(day_s + 10, "", "rw");   // before the older one by id: never reached
        int old = record(r.s, "", "rw");
        if (r.s < 0) cdri.set(old, str("s"), str(), false, false);
        record(day_s + 20, "", "rr");
        facility_log log(LOG_APP, 5);
        auto v = compute(false, false);
        EXPECT_EQ(log.count(r.line), 1) << r.line;
        EXPECT_EQ(v["total_calls"], "1") << r.line;
        EXPECT_EQ(v["redirect_ringing"], "1") << r.line;
        EXPECT_EQ(v["redirect_waiting"], "0") << r.line;
    }
}

// Just after midnight the previous-day flag reaches the day that just
// ended; without it the day is the new one.
TEST_F(acd_statistics_test, previous_day_flag_after_midnight) {
    clock_ms = (day_s + 86400 + 300) * 1000;   // 2026-12-15 00:05:00
    record(day_s + 36000, "", "hw");
    record(day_s + 86400 + 60, "", "hr");
    auto yesterday = compute(true, false);
    EXPECT_EQ(yesterday["date"], "2026/12/14");
    EXPECT_EQ(yesterday["total_calls"], "1");
    EXPECT_EQ(yesterday["hangup_waiting"], "1");
    auto today = compute(false, false);
    EXPECT_EQ(today["date"], "2026/12/15");
    EXPECT_EQ(today["total_calls"], "1");
    EXPECT_EQ(today["hangup_ringing"], "1");
}

// The day is the local day of the queue's domain.
TEST_F(acd_statistics_test, local_day_of_the_domain) {
    define_time_zone(str("Test+0200"), 7200);
    domains.set(d, str("tz"), str("Test+0200"), false, false);
    clock_ms = (day_s + 86400 - 3600) * 1000;   // 23:00 UTC, 01:00 local on the 15th
    record(day_s + 86400 - 7300, "", "hw");      // 21:58 UTC: 23:58 local on the 14th
    record(day_s + 86400 - 7100, "", "hr");      // 00:01 local on the 15th
    facility_log log(LOG_APP, 5);
    auto v = compute(false, true);
    EXPECT_EQ(v["date"], "2026/12/15");
    EXPECT_EQ(v["total_calls"], "1");
    EXPECT_EQ(v["hangup_ringing"], "1");
    EXPECT_NE(v["calls"].find("<td class=\"cText\">00:01</td>"), std::string::npos) << v["calls"];
    EXPECT_EQ(log.count("Ref day 14, day 15, total acd calls 1"), 1);
}

TEST_F(acd_statistics_test, empty_queue) {
    acds.set(record_of(queue), str("all_agents"), str("201"), false, false);
    auto v = compute(false, false);
    EXPECT_EQ(v["total_calls"], "0");
    EXPECT_EQ(v["total_completed"], "0");
    EXPECT_EQ(v["avg_talk"], "");
    EXPECT_EQ(v["total_ivr"], "");
    EXPECT_EQ(v["date"], "2026/12/14");
    EXPECT_NE(v["agents"].find("<td class=\"cText\">201</td>"), std::string::npos);
}

// Login periods of one day, as minutes (start - end) and the pair (time
// logged in / span).
TEST_F(acd_statistics_test, agent_work_times) {
    const uint64_t start = day_s * 1000;
    struct period {
        std::string s, n;
    };
    struct work_case {
        const char* name;
        std::vector<period> periods;
        uint64_t now;   // seconds into the day
        const char* text;
    } cases[] = {
        {"open since 09:00:20", {{at(day_s + 32420), ""}}, 41400, "09:00- (02:30 / 02:30)"},
        {"over midnight", {{at(day_s + 82800), at(day_s + 86400 + 3600)}}, 90000, "23:00-24:00 (01:00 / 01:00)"},
        {"begun the day before", {{at(day_s - 600), ""}}, 41400, ""},
        {"no login time", {{"", ""}}, 3600, "00:00- (01:00 / 01:00)"},
        {"thirty seconds", {{at(day_s + 36910), at(day_s + 36940)}}, 41400, "10:15-10:16 (00:01 / 00:01)"},
        {"two periods",
         {{at(day_s + 8 * 3600 + 120), at(day_s + 12 * 3600)}, {at(day_s + 12 * 3600 + 1860), at(day_s + 17 * 3600 + 300)}},
         64800,
         "08:02-12:00 12:31-17:05 (08:32 / 09:03)"},
        {"none", {}, 41400, ""},
    };
    for (const work_case& c : cases) {
        login.clear();
        for (const period& p : c.periods) login_period(a201, p.s, p.n);
        login_period(a202, at(day_s + 100), "");   // another agent
        clock_ms = (day_s + c.now) * 1000;
        EXPECT_EQ(S(acd_agent_work_times(a201, queue, start)), c.text) << c.name;
    }
}

// Unreadable cells never crash and never count: negative and non-numeric
// durations are 0, huge ones are summed in 64 bits.
TEST_F(acd_statistics_test, unreadable_cells) {
    record(day_s + 100, dec(a201).c_str(), "", "-5000", "x1", "", "99999999999999999999");
    record(day_s + 200, "junk", "rw");
    auto v = compute(false, true);
    EXPECT_EQ(v["total_calls"], "2");
    EXPECT_EQ(v["redirect_waiting"], "1");   // "junk" is no agent
    EXPECT_EQ(v["total_ivr"], "");
    EXPECT_EQ(v["total_hold"], "277777777:46:40");
    EXPECT_EQ(v["avg_hold"], "");   // no call with talking time
}

}  // namespace
