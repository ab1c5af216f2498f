// The maintenance thread's clock rules (day end, report window, the next
// quarter hour) and one pass of its quarter-hour jobs at chosen times.
#include "frame/maintenance.h"

#include <climits>

#include "config/settings.h"
#include "frame_fixture.h"
#include "messaging/account_events.h"
#include "config/time_zones.h"

namespace {

// 2024-10-01 00:00:00 UTC.
const uint64_t day0 = 20000ull * 86400;

// Milliseconds since 1970 for a UTC time on the chosen day, counted from day0. For example, at(7,
// 30, 5) is 1728000000 + 27005 seconds, times 1000.
timestamp at(int hour, int minute, int second = 0, int day = 0) {
    return timestamp((day0 + (uint64_t)day * 86400 + hour * 3600 + minute * 60 + second) * 1000);
}

// Both end minutes belong to the window and the seconds do not count: 00:10:30 is still day end,
// 00:11:30 is not. The window spans midnight, so it cannot be tested as one plain range of minutes
// within a day.
TEST(maintenance_clock, day_end_runs_from_23_56_to_00_10) {
    struct c {
        int hour, minute;
        bool day_end;
    } cases[] = {{23, 55, false}, {23, 56, true}, {23, 59, true}, {0, 0, true},
                 {0, 10, true},   {0, 11, false}, {12, 0, false}, {1, 5, false}};
    for (const c& x : cases) {
        EXPECT_EQ(is_day_end(at(x.hour, x.minute, 30), str("GMT")), x.day_end) << x.hour << ":" << x.minute;
        EXPECT_EQ(is_day_end(at(x.hour, x.minute, 30), str("No/Such_Zone")), x.day_end);   // taken as GMT
        EXPECT_EQ(is_day_end(at(x.hour, x.minute, 30), str()), x.day_end);
    }
    // An offset of 3600 seconds lies east of GMT. 23:00 UTC is midnight there, and 00:00 UTC is
    // already 01:00 and past the window.
    define_time_zone(str("Test+1"), 3600);
    EXPECT_TRUE(is_day_end(at(23, 0), str("Test+1")));
    EXPECT_FALSE(is_day_end(at(0, 0), str("Test+1")));
}

// The window covers the report minute and the 13 after it, so 07:30 is due up to 07:43. Being
// shorter than a quarter of an hour, it cannot hold two wakes and send a report twice. It is also
// cut off at the full hour, so 07:50 ends at 07:59. Text that is not one or two digits, a colon
// and a valid minute is never due, though 7:05 is accepted.
TEST(maintenance_clock, report_window_is_14_minutes_within_the_hour) {
    struct c {
        const char* report;
        int hour, minute;
        bool due;
    } cases[] = {
        {"07:30", 7, 29, false}, {"07:30", 7, 30, true},  {"07:30", 7, 43, true},  {"07:30", 7, 44, false},
        {"07:30", 8, 30, false}, {"07:50", 7, 59, true},  {"07:50", 8, 0, false},  {"07:50", 8, 3, false},
        {"7:05", 7, 5, true},    {"00:00", 0, 0, true},   {"23:59", 23, 59, true}, {"", 7, 30, false},
        {"07", 7, 30, false},    {"ab:cd", 0, 0, false},  {"07:3x", 7, 30, false}, {"123:00", 3, 0, false},
        {":30", 0, 30, false},   {"07:", 7, 0, false},    {"-1:30", 7, 30, false}, {"07:300", 7, 30, false},
    };
    for (const c& x : cases)
        EXPECT_EQ(is_report_time(str(x.report), at(x.hour, x.minute, 10), str("GMT")), x.due)
            << x.report << " at " << x.hour << ":" << x.minute;
}

// The sleep counts whole minutes to the next quarter: 10:07:42 has 8 to go, so it sleeps 480
// seconds and wakes at 10:15:42. A wake within a quarter's own minute sleeps the full 900. The
// result is therefore never 0, which would make the thread wake again at once.
TEST(maintenance_clock, next_quarter_hour_keeps_the_seconds) {
    struct c {
        int hour, minute, second, sleep;
    } cases[] = {{10, 7, 42, 480}, {10, 0, 0, 900}, {10, 15, 0, 900}, {10, 14, 59, 60}, {23, 59, 59, 60}, {0, 44, 1, 60}};
    for (const c& x : cases)
        EXPECT_EQ(seconds_to_next_quarter_hour(at(x.hour, x.minute, x.second)), x.sleep)
            << x.hour << ":" << x.minute << ":" << x.second;
    // By the GMT minute, whatever the default zone says.
    define_time_zone(str("Test+0:30"), 1800);
    set_setting(s_timezone, str("Test+0:30"), false);
    EXPECT_EQ(seconds_to_next_quarter_hour(at(10, 7, 42)), 480);
    set_setting(s_timezone, str("GMT"), false);
}

// --- one pass of the jobs -----------------------------------------------------------

uint64_t clock_ms;
// Counts the one-second sleeps the jobs make after a mail or a reset. Other sleeps only move the
// clock.
int pauses;
timestamp fake_now() { return timestamp(clock_ms); }
// Moves the clock on instead of waiting, so the jobs see time pass while the test takes none.
void fake_sleep(int seconds) {
    clock_ms += (uint64_t)seconds * 1000;
    if (seconds == 1) pauses++;
}

struct quarter_hour_jobs : frame_test {
    void SetUp() override {
        frame_test::SetUp();
        // From here on the jobs take their time from clock_ms, which run_at sets before each pass.
        set_maintenance_clock(fake_now, fake_sleep);
        messaging_requests.clear();
        pauses = 0;
        define_time_zone(str("Test+1"), 3600);
    }
    void TearDown() override {
        set_maintenance_clock(nullptr, nullptr);
        frame_test::TearDown();
    }
    // The requests of one pass at the time.
    std::vector<std::string> run_at(timestamp t) {
        // The request list is emptied for each pass, but pauses is not and adds up over the passes
        // of a test.
        clock_ms = t.ms();
        messaging_requests.clear();
        run_quarter_hour_jobs();
        std::vector<std::string> out;
        for (const str& l : messaging_requests) out.push_back(S(l));
        return out;
    }
};

TEST_F(quarter_hour_jobs, domain_mails_at_each_domain_s_day_end) {
    int a = add_domain("a.example");
    int b = add_domain("b.example");
    // This domain has no report address, so it shows that the status mail does not depend on one.
    int quiet = add_domain("quiet.example");
    domains.set(a, str("email_cdr"), str("cdr@a.example"), true, false);
    domains.set(b, str("email_cdr"), str("cdr@b.example"), true, false);
    domains.set(b, str("tz"), str("Test+1"), true, false);
    set_setting(s_hosted_email_address, str("host@example.com"), false);
    std::string A = std::to_string(a), B = std::to_string(b), Q = std::to_string(quiet);

    // The CDR report comes first, then a status mail to the host address for each domain whose day
    // ends now. Domain b is missing because its clock already shows 01:00.
    EXPECT_EQ(run_at(at(0, 0)), (std::vector<std::string>{"send_cdr_report_email 0 " + A + " cdr@a.example",
                                                          "send_domain_status_email " + A + " host@example.com",
                                                          "send_domain_status_email " + Q + " host@example.com"}));
    EXPECT_EQ(pauses, 3);
    // One hour earlier in UTC is midnight for the domain an hour east.
    EXPECT_EQ(run_at(at(23, 0)), (std::vector<std::string>{"send_cdr_report_email 0 " + B + " cdr@b.example",
                                                          "send_domain_status_email " + B + " host@example.com"}));
    EXPECT_TRUE(run_at(at(12, 0)).empty());
    // Without a host address the status mails stop, while the domain's own report still goes out.
    set_setting(s_hosted_email_address, str(), false);
    EXPECT_EQ(run_at(at(0, 0)), (std::vector<std::string>{"send_cdr_report_email 0 " + A + " cdr@a.example"}));
}

TEST_F(quarter_hour_jobs, account_reports_at_their_time_or_else_at_day_end) {
    int d = add_domain("a.example");
    int at730 = add_account(d, "40");
    int at750 = add_account(d, "41");
    int plain = add_account(d, "42");
    // Has a report time but no address, so it must not appear in any pass.
    int silent = add_account(d, "43");
    int hunt = add_account(d, "44", "hunts");
    users.set(at730, str("email_cdr"), str("u40@x"), true, false);
    users.set(at730, str("cdr_time"), str("07:30"), true, false);
    users.set(at750, str("email_cdr"), str("u41@x"), true, false);
    users.set(at750, str("cdr_time"), str("07:50"), true, false);
    users.set(plain, str("email_cdr"), str("u42@x"), true, false);
    users.set(silent, str("cdr_time"), str("07:30"), true, false);
    users.set(hunt, str("email_cdr"), str("u44@x"), true, false);
    // An extension's own zone counts; other accounts take their domain's.
    set_ext(plain, "tz", "Test+1");
    domains.set(d, str("tz"), str("GMT"), true, false);
    std::string D = std::to_string(d);
    // Builds the line expected for one mail. The last number is 0 for a mail at the account's own
    // time and 1 for one at day end.
    auto mail = [&](int u, const char* to, int day_end) {
        return "send_account_cdr_email " + D + " " + std::to_string(u) + " " + to + " " + std::to_string(day_end);
    };
    EXPECT_EQ(run_at(at(7, 30, 5)), (std::vector<std::string>{mail(at730, "u40@x", 0)}));
    EXPECT_TRUE(run_at(at(7, 45, 5)).empty());   // 07:50 holds no quarter-hour wake
    EXPECT_TRUE(run_at(at(8, 0, 5)).empty());
    // The account with 07:30 gets a day-end mail as well as the one at its own time. The one with
    // 07:50 gets only this one, and the account in the zone an hour east had its day end at 23:00.
    EXPECT_EQ(run_at(at(0, 0, 5)), (std::vector<std::string>{mail(at730, "u40@x", 1), mail(at750, "u41@x", 1),
                                                            mail(hunt, "u44@x", 1)}));
    EXPECT_EQ(run_at(at(23, 0, 5)), (std::vector<std::string>{mail(plain, "u42@x", 1)}));
}

TEST_F(quarter_hour_jobs, day_end_resets_of_the_domains_that_ask) {
    int d = add_domain("a.example");
    int other = add_domain("b.example");
    // Four separate switches, set on this domain only. The other domain has the same kind of
    // accounts without them and must come through unchanged.
    domains.set(d, str("reset_dnd"), str("true"), true, false);
    domains.set(d, str("reset_hot"), str("true"), true, false);
    domains.set(d, str("reset_block_cid"), str("true"), true, false);
    domains.set(d, str("midnight_logout"), str("true"), true, false);
    int busy = add_account(d, "40");
    int free_ = add_account(d, "41");
    int kept = add_account(other, "40");
    int group = add_account(d, "50", "acds");
    int kept_group = add_account(other, "50", "acds");
    set_ext(busy, "dnd", "true");
    set_ext(busy, "cfr", "sip:77@a.example");
    set_ext(busy, "block_cid", "true");
    // Already off, so there is nothing to reset, and neither a mail nor a pause may come from it.
    set_ext(free_, "dnd", "false");
    set_ext(kept, "dnd", "true");
    acds.set(record_of(group), str("agents"), str("40 41"), true, false);
    acds.set(record_of(kept_group), str("agents"), str("40"), true, false);

    // The switches act only at day end, so a pass at noon must leave every field alone.
    EXPECT_TRUE(run_at(at(12, 0)).empty());
    EXPECT_EQ(get_ext(busy, "dnd"), "true");

    std::vector<std::string> requests = run_at(at(0, 0));
    EXPECT_EQ(get_ext(busy, "dnd"), "false");
    EXPECT_EQ(get_ext(busy, "cfr"), "");
    EXPECT_EQ(get_ext(busy, "block_cid"), "false");
    EXPECT_EQ(get_ext(free_, "dnd"), "false");
    EXPECT_EQ(get_ext(kept, "dnd"), "true");
    EXPECT_EQ(S(acds.get(record_of(group), str("agents"))), "");
    EXPECT_EQ(S(acds.get(record_of(kept_group), str("agents"))), "40");
    // One status e-mail per reset, the free extension none.
    int mails = 0;
    for (const std::string& r : requests) {
        // The mails for the account that was changed are counted. A status mail for another
        // extension fails the test, while requests of other kinds are let through.
        if (r == "send_extension_status_email " + std::to_string(busy) + " 0")
            mails++;
        else
            EXPECT_NE(r.rfind("send_extension_status_email", 0), 0u) << r;
    }
    EXPECT_EQ(mails, 3);
    EXPECT_EQ(pauses, 4);   // three resets and one logout
    // The row file was written: the logout survives a restart.
    std::string row_file = slurp("acds/" + std::to_string(record_of(group)) + ".xml");
    // Checked first, because a missing or empty file would also pass the next check, that the old
    // agent list is gone.
    EXPECT_NE(row_file.find("<row"), std::string::npos) << row_file;
    EXPECT_EQ(row_file.find("40 41"), std::string::npos);
}

}  // namespace
