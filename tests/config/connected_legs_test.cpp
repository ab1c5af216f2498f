// The connected-leg count of an account: only its own legs, only those
// whose connect is set.
#include "config/connected_legs.h"

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/table.h"

namespace {

class connected_legs : public ::testing::Test {
protected:
    void SetUp() override { test_support::reset_tables(); }
    // A null connect leaves the column unset, while "" stores an empty text; the test expects
    // neither to count as connected.
    int leg(const char* ext, const char* connect) {
        int row = legs.create_row(false);
        legs.set(row, str("ext"), str(ext), false, false);
        if (connect) legs.set(row, str("connect"), str(connect), false, false);
        return row;
    }
};

TEST_F(connected_legs, counts_the_accounts_legs_with_a_connect_time) {
    leg("7", "1700000000.5");
    leg("7", "");
    leg("7", nullptr);
    int gone = leg("7", "1700000001.0");
    leg("8", "1700000002.0");
    // Ends in 7 but belongs to account 17, so it must not raise the count of 7.
    leg("17", "1700000003.0");
    // An empty ext must not be taken for account 0, whose count stays 0 below.
    leg("", "1700000004.0");
    EXPECT_EQ(count_connected_legs(7), 2);
    EXPECT_EQ(count_connected_legs(8), 1);
    EXPECT_EQ(count_connected_legs(9), 0);
    EXPECT_EQ(count_connected_legs(0), 0);
    // Emptying connect alone drops the count from 2 to 1 while the row still exists, so deleting
    // the row afterwards must not lower it again.
    legs.set(gone, str("connect"), str(), false, false);
    EXPECT_EQ(count_connected_legs(7), 1);
    legs.delete_row(gone);
    EXPECT_EQ(count_connected_legs(7), 1);
}

}  // namespace
