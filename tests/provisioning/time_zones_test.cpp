// Local time in a named zone (fixed offsets for now), and the local
// timestamp text that the statistics split by its spaces.
#include <gtest/gtest.h>

#include "provisioning/time_zones.h"

namespace {

TEST(time_zones, local_time_and_its_text) {
    define_time_zone(str("Test+2"), 7200);
    define_time_zone(str("Test-5"), -18000);
    struct {
        uint32_t seconds;
        const char* zone;
        const char* text;
    } cases[] = {
        {0, "GMT", "1970 01 01 00:00:00 5"},
        {0, "", "1970 01 01 00:00:00 5"},             // empty: GMT
        {0, "No/Such_Zone", "1970 01 01 00:00:00 5"}, // unknown: GMT
        {784111777, "GMT", "1994 11 06 08:49:37 1"},
        {951782400, "GMT", "2000 02 29 00:00:00 3"},
        {951868799, "GMT", "2000 02 29 23:59:59 3"},
        {951868800, "GMT", "2000 03 01 00:00:00 4"},
        {1797156210, "Test+2", "2026 12 13 12:03:30 1"},
        {1797156210, "Test-5", "2026 12 13 05:03:30 1"},
        {7200, "Test-5", "1969 12 31 21:00:00 4"},
        {4102444799u, "Test+2", "2100 01 01 01:59:59 6"},
    };
    for (auto& c : cases)
        EXPECT_EQ(format_local_timestamp(c.seconds, str(c.zone)).to_string(), c.text) << c.seconds << " " << c.zone;
    local_time t = utc_to_local_time(1797156210, str("Test+2"));
    EXPECT_EQ(t.offset, 7200);
    EXPECT_EQ(t.weekday, 0);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(utc_to_local_time(1797156210, str("nope")).offset, 0);
}

}  // namespace
