// The date texts of e-mails, web pages and call records, and the
// wall-clock helpers.
#include <gtest/gtest.h>

#include <ctime>

#include "provisioning/date_formats.h"
#include "config/time_zones.h"
#include "core/time.h"
#include "provisioning/wall_clock.h"

namespace {

TEST(date_formats, utc_texts) {
    struct {
        int64_t seconds;
        const char* email;
        const char* gmt;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 -0000", "Jan, 1 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 -0000", "Feb, 29 2000 00:00:00 GMT"},
        {1797156210, "Sun, 13 Dec 2026 10:03:30 -0000", "Dec, 13 2026 10:03:30 GMT"},
        {4294967295LL, "Sun, 07 Feb 2106 06:28:15 -0000", "Feb, 7 2106 06:28:15 GMT"},
        // Before 1970 keeps its sign (no wrap to 2106).
        {-1, "Wed, 31 Dec 1969 23:59:59 -0000", "Dec, 31 1969 23:59:59 GMT"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(format_email_date(c.seconds).to_string(), c.email) << c.seconds;
        EXPECT_EQ(format_gmt_date(c.seconds).to_string(), c.gmt) << c.seconds;
    }
    // Far out of any real range: a date all the same, no overflow.
    EXPECT_EQ(format_email_date(INT64_MAX).to_string(), "Fri, 31 Dec 9999 23:59:59 -0000");
    EXPECT_EQ(format_email_date(INT64_MIN).to_string(), "Sat, 01 Jan 0000 00:00:00 -0000");
}

TEST(date_formats, abbreviations) {
    EXPECT_EQ(month_abbreviation(1).to_string(), "Jan");
    EXPECT_EQ(month_abbreviation(12).to_string(), "Dec");
    EXPECT_EQ(month_abbreviation(0).to_string(), "Dec");
    EXPECT_EQ(month_abbreviation(13).to_string(), "Dec");
    EXPECT_EQ(weekday_abbreviation(1).to_string(), "Sun");
    EXPECT_EQ(weekday_abbreviation(7).to_string(), "Sat");
    EXPECT_EQ(weekday_abbreviation(0).to_string(), "Sun");
    EXPECT_EQ(weekday_abbreviation(8).to_string(), "Sun");
}

TEST(date_formats, local_timestamp_with_its_offset) {
    define_time_zone(str("Minus5"), -18000);
    int offset = 1;
    // West of GMT at 0: 1969, not 2106.
    EXPECT_EQ(format_local_timestamp_offset(0, str("Minus5"), offset).to_string(), "1969 12 31 19:00:00 4");
    EXPECT_EQ(offset, -18000);
    EXPECT_EQ(format_local_timestamp_offset(0, str("GMT"), offset).to_string(), "1970 01 01 00:00:00 5");
    EXPECT_EQ(offset, 0);
}

// Whole seconds come from time(), which reads the kernel's coarse clock: at
// a second's turn it can still show the old second for up to a tick after
// the fine clock of the milliseconds has passed it. Each reading is bounded
// by its own clock, and the two agree to that tick.
TEST(wall_clock, seconds_and_milliseconds) {
    uint64_t ms = 0;
    time_t before = time(nullptr);
    uint64_t before_ms = timestamp::now().ms();
    read_wall_clock_ms(ms);
    uint64_t s = now_seconds();
    uint64_t after_ms = timestamp::now().ms();
    time_t after = time(nullptr);
    EXPECT_GE(s, (uint64_t)before);
    EXPECT_LE(s, (uint64_t)after);
    EXPECT_GE(ms, before_ms);
    EXPECT_LE(ms, after_ms);
    EXPECT_LE(ms / 1000, s + 1);
    EXPECT_GE(ms / 1000 + 1, s);
    EXPECT_EQ(millis_within_second(0), 0);
    EXPECT_EQ(millis_within_second(1500), 500);
    EXPECT_EQ(millis_within_second(1797156210999ULL), 999);
}

}  // namespace
