// Local date and time of a zone back to UTC: the zone's day string decides
// the offset at the local time as written, and the day's local midnight.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "provisioning/local_day.h"
#include "provisioning/local_time_input.h"
#include "config/time_zones.h"

namespace {

int64_t utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return (int64_t)timegm(&tm);
}

// +1 h, daylight time from the last Sunday of March 02:00 to the last Sunday
// of October 03:00; a southern zone; one that changes at midnight.
const char* zones_text =
    "<timezones>"
    "<zone name=\"Central\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>02:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>LAST</dst_stop_week_of_month><dst_stop_time>03:00</dst_stop_time></zone>"
    "<zone name=\"South\"><gmt_offset>36000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>10</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>1</dst_start_week_of_month><dst_start_time>02:00</dst_start_time>"
    "<dst_stop_month>4</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>03:00</dst_stop_time></zone>"
    "<zone name=\"West\"><gmt_offset>-18000</gmt_offset></zone>"
    "<zone name=\"Midnight\"><gmt_offset>-10800</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>10</dst_start_month><dst_start_day>15</dst_start_day><dst_start_time>00:00</dst_start_time>"
    "<dst_stop_month>2</dst_stop_month><dst_stop_day>15</dst_stop_day><dst_stop_time>00:00</dst_stop_time></zone>"
    "</timezones>";

class local_time_input : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(read_time_zones(str(zones_text)), 4); }
};

TEST_F(local_time_input, offsets_of_the_zone_at_the_local_time) {
    struct {
        const char* zone;
        int y, mo, d, h, mi, s;
        int64_t expected;
    } cases[] = {
        // The repeated hour reads as standard time, the skipped one as
        // daylight time.
        {"Central", 2011, 10, 30, 2, 30, 0, utc(2011, 10, 30, 1, 30, 0)},
        {"Central", 2011, 10, 30, 1, 59, 59, utc(2011, 10, 29, 23, 59, 59)},
        {"Central", 2011, 10, 30, 3, 0, 0, utc(2011, 10, 30, 2, 0, 0)},
        {"Central", 2011, 3, 27, 2, 30, 0, utc(2011, 3, 27, 0, 30, 0)},
        {"Central", 2011, 3, 27, 1, 59, 59, utc(2011, 3, 27, 0, 59, 59)},
        {"Central", 2011, 7, 1, 12, 0, 0, utc(2011, 7, 1, 10, 0, 0)},
        {"Central", 2011, 1, 15, 12, 0, 0, utc(2011, 1, 15, 11, 0, 0)},
        // 2000 is a leap year.
        {"Central", 2000, 2, 29, 12, 0, 0, utc(2000, 2, 29, 11, 0, 0)},
        {"Central", 2000, 3, 1, 0, 30, 0, utc(2000, 2, 29, 23, 30, 0)},
        // The day is not compared with the month: 31 February is 3 March.
        {"Central", 2011, 2, 31, 12, 0, 0, utc(2011, 3, 3, 11, 0, 0)},
        // Southern zone: daylight time over the turn of the year.
        {"South", 2025, 1, 1, 0, 30, 0, utc(2024, 12, 31, 13, 30, 0)},
        {"South", 2025, 7, 1, 0, 30, 0, utc(2025, 6, 30, 14, 30, 0)},
        // West of GMT at the very start of the range: signed arithmetic.
        {"West", 2000, 1, 1, 0, 0, 0, utc(2000, 1, 1, 5, 0, 0)},
        {"West", 2099, 12, 31, 23, 59, 59, utc(2100, 1, 1, 4, 59, 59)},
        // An unknown zone reads the time as UTC.
        {"No/Zone", 2011, 7, 1, 12, 0, 0, utc(2011, 7, 1, 12, 0, 0)},
        // Out of range: 0.
        {"Central", 1999, 12, 31, 23, 59, 59, 0},
        {"Central", 2100, 1, 1, 0, 0, 0, 0},
        {"Central", 2011, 13, 1, 0, 0, 0, 0},
        {"Central", 2011, 0, 1, 0, 0, 0, 0},
        {"Central", 2011, 1, 0, 0, 0, 0, 0},
        {"Central", 2011, 1, 32, 0, 0, 0, 0},
        {"Central", 2011, 1, 1, 24, 0, 0, 0},
        {"Central", 2011, 1, 1, 0, 60, 0, 0},
        {"Central", 2011, 1, 1, 0, 0, 60, 0},
        {"Central", 2011, 1, 1, -1, 0, 0, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ((int64_t)local_to_utc_time(str(c.zone), c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected)
            << c.zone << " " << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    // And back: 29 February and 1 March 2000.
    local_time t = utc_to_local_time((uint32_t)utc(2000, 2, 29, 11, 0, 0), str("Central"));
    EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 20000229);
    EXPECT_EQ(t.hour, 12);
    t = utc_to_local_time((uint32_t)utc(2000, 2, 29, 23, 30, 0), str("Central"));
    EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 20000301);
    EXPECT_EQ(t.hour * 100 + t.minute, 30);
}

TEST_F(local_time_input, day_start_on_change_days_and_over_new_year) {
    struct {
        const char* zone;
        int64_t moment;
        int64_t midnight;
        int ymd;
    } cases[] = {
        // Both change days of 2011: midnight is still standard / daylight.
        {"Central", utc(2011, 3, 27, 10, 0, 0), utc(2011, 3, 26, 23, 0, 0), 20110327},
        {"Central", utc(2011, 3, 27, 0, 59, 59), utc(2011, 3, 26, 23, 0, 0), 20110327},
        {"Central", utc(2011, 10, 30, 10, 0, 0), utc(2011, 10, 29, 22, 0, 0), 20111030},
        {"Central", utc(2011, 10, 30, 1, 30, 0), utc(2011, 10, 29, 22, 0, 0), 20111030},
        // Southern zone across New Year (daylight time).
        {"South", utc(2024, 12, 31, 13, 30, 0), utc(2024, 12, 31, 13, 0, 0), 20250101},
        {"South", utc(2024, 12, 31, 12, 30, 0), utc(2024, 12, 30, 13, 0, 0), 20241231},
        // A change at midnight: the day begins at the change (01:00).
        {"Midnight", utc(2024, 10, 15, 14, 0, 0), utc(2024, 10, 15, 3, 0, 0), 20241015},
        {"Midnight", utc(2024, 10, 16, 14, 0, 0), utc(2024, 10, 16, 2, 0, 0), 20241016},
        // Outside the years local times are read for: by the clock.
        {"West", utc(2101, 6, 1, 12, 0, 0), utc(2101, 6, 1, 5, 0, 0), 21010601},
        {"GMT", 3600, 0, 19700101},
    };
    for (auto& c : cases) {
        local_day d = local_day_start((uint32_t)c.moment, str(c.zone));
        EXPECT_EQ((int64_t)d.start_ms, c.midnight * 1000) << c.zone << " " << c.moment;
        EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, c.ymd) << c.zone << " " << c.moment;
    }
}

// Random local times of 2000 to 2037 in Europe/Berlin (one rule since
// 1996) convert as python3's zoneinfo does, the change hours aside.
TEST(local_time_zoneinfo, berlin_agrees_with_python) {
    ASSERT_EQ(read_time_zones(str(
                  "<timezones><zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
                  "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
                  "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>02:00</dst_start_time>"
                  "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
                  "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>03:00</dst_stop_time>"
                  "</zone></timezones>")),
              1);
    std::mt19937 random(20261214);
    struct local {
        int y, mo, d, h, mi, s;
    };
    std::vector<local> times;
    std::string input = "/tmp/tolvard-zoneinfo-" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(input);
        for (int i = 0; i < 3000; i++) {
            local l{2000 + (int)(random() % 38), 1 + (int)(random() % 12), 1 + (int)(random() % 28),
                    (int)(random() % 24), (int)(random() % 60), (int)(random() % 60)};
            // The change hours of March and October, often enough to count.
            if (i % 10 == 0) {
                l.mo = i % 20 == 0 ? 3 : 10;
                l.d = 25 + (int)(random() % 7);
                l.h = 1 + (int)(random() % 3);
            }
            times.push_back(l);
            out << l.y << " " << l.mo << " " << l.d << " " << l.h << " " << l.mi << " " << l.s << "\n";
        }
    }
    std::string command =
        "python3 -c 'import sys, datetime, zoneinfo\n"
        "z = zoneinfo.ZoneInfo(\"Europe/Berlin\")\n"
        "for line in open(sys.argv[1]):\n"
        "    t = datetime.datetime(*map(int, line.split()), tzinfo=z)\n"
        "    a, b = int(t.replace(fold=0).timestamp()), int(t.replace(fold=1).timestamp())\n"
        "    print(a if a == b else -1)\n' " +
        input;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64];
    size_t i = 0, compared = 0, skipped = 0;
    while (fgets(buf, sizeof buf, p) && i < times.size()) {
        long long expected = atoll(buf);
        const local& l = times[i++];
        if (expected < 0) {
            skipped++;
            continue;
        }
        compared++;
        EXPECT_EQ((long long)local_to_utc_time(str("Europe/Berlin"), l.y, l.mo, l.d, l.h, l.mi, l.s), expected)
            << l.y << "-" << l.mo << "-" << l.d << " " << l.h << ":" << l.mi << ":" << l.s;
    }
    int rc = pclose(p);
    unlink(input.c_str());
    ASSERT_EQ(rc, 0) << "python3 with zoneinfo did not run";
    ASSERT_EQ(i, times.size()) << "python3 answered fewer lines";
    EXPECT_GT(compared, 2800u);
    EXPECT_GT(skipped, 10u);   // the change hours were reached and left out
}

}  // namespace
