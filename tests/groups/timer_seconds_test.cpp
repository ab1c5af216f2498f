/*
 * Checks how setting texts become seconds and then timer milliseconds held between 1000 and
 * 604800000.
 */
#include "groups/timer_seconds.h"

#include <gtest/gtest.h>

TEST(TimerSeconds, SettingTextsBecomeBoundedTimers) {
    // Reading stops at the first character that is no digit, so "1e3" gives 1; too large a number
    // stays at the int64_t limit.
    struct {
        const char* text;
        int64_t seconds;
        int64_t ms;
    } cases[] = {
        {"", 0, 1000},
        {"abc", 0, 1000},
        {"-1", -1, 1000},
        {"0", 0, 1000},
        {" 12 ", 12, 12000},
        {"1e3", 1, 1000},
        {"99999999", 99999999, 604800000},
        {"604800", 604800, 604800000},
        {"604799", 604799, 604799000},
        {"99999999999999999999999", INT64_MAX, 604800000},
        {"-99999999999999999999999", INT64_MIN, 1000},
    };
    for (auto& c : cases) {
        int64_t s = parse_seconds_saturating(str(c.text));
        EXPECT_EQ(s, c.seconds) << c.text;
        EXPECT_EQ(seconds_to_timer_ms(s), c.ms) << c.text;
    }
    EXPECT_EQ(timer_ms_text(5), "5000");
}
