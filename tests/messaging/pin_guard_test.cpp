// The PIN guard: ten failures within five minutes block an account for five
// minutes; older failures and other accounts do not count.
#include "messaging/pin_guard.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t minute = 60 * 1000;

class pin_guard_test : public ::testing::Test {
protected:
    void SetUp() override { reset_pin_guard(); }
};

TEST_F(pin_guard_test, TenFailuresWithinFiveMinutesBlockForFiveMinutes) {
    int64_t t = 1000000;
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(record_pin_failure(40, t + i * 1000));
    EXPECT_FALSE(pin_entry_blocked(40, t + 9000));
    EXPECT_TRUE(record_pin_failure(40, t + 9000));
    EXPECT_TRUE(pin_entry_blocked(40, t + 9000));
    EXPECT_TRUE(pin_entry_blocked(40, t + 9000 + 5 * minute - 1));
    EXPECT_FALSE(pin_entry_blocked(41, t + 9000));
    EXPECT_FALSE(pin_entry_blocked(40, t + 9000 + 5 * minute));
    // The block leaves no failures behind: one more is one, not eleven.
    EXPECT_FALSE(record_pin_failure(40, t + 9000 + 5 * minute));
}

TEST_F(pin_guard_test, FailuresOlderThanTheWindowDoNotCount) {
    int64_t t = 1000000;
    for (int i = 0; i < 9; ++i) record_pin_failure(40, t);
    EXPECT_FALSE(record_pin_failure(40, t + 5 * minute));
    EXPECT_FALSE(pin_entry_blocked(40, t + 5 * minute));
}

TEST_F(pin_guard_test, RightPinClearsTheCount) {
    for (int i = 0; i < 9; ++i) record_pin_failure(40, 1000);
    clear_pin_failures(40);
    EXPECT_FALSE(record_pin_failure(40, 2000));
}

}  // namespace
