// Durations as the reports show them.
#include <gtest/gtest.h>

#include "admin/durations.h"

namespace {

TEST(durations, format_duration_shows_hours_only_from_one_hour_on) {
    struct row {
        const char* seconds;
        const char* text;
    } rows[] = {
        {"", ""},         {"0", "00:00"},       {"59", "00:59"},     {"65", "01:05"},
        {"3599", "59:59"}, {"3600", "1:00:00"}, {"3725", "1:02:05"}, {"7322", "2:02:02"},
        {"90061", "25:01:01"}, {"-5", "00:00"}, {"abc", "00:00"},
    };
    for (const row& r : rows) EXPECT_EQ(format_duration(str(r.seconds)).to_string(), r.text) << r.seconds;
}

}  // namespace
