// The phone notations of a zone: one table of zones, variables and values.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/ip.h"
#include "provisioning/time_zone_parameters.h"
#include "config/time_zones.h"

namespace {

// Each table row gives a zone and a parameter name to get_time_zone_parameter and compares the
// returned text with the expected one. The fixture first reads the XML below into the program's
// zone table; its offsets are in seconds and its day_of_week fields count from 1 for Sunday. The
// other two tests skip the XML and enter zones with define_time_zone, and the NTP test also
// changes settings between calls. Zones and settings are shared by the whole process, so each test
// enters what it needs before it asks.
const char* zones_text =
    "<timezones>"
    // +1 h, daylight time from the last Sunday of March 02:00 to the last
    // Sunday of October 03:00.
    "<zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>02:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>03:00</dst_stop_time>"
    "<ampm>false</ampm></zone>"
    // A fixed-date rule from 21 March 00:00 to 21 September 00:00.
    "<zone name=\"Fixed\"><gmt_offset>12600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day>21</dst_start_day><dst_start_time>00:00</dst_start_time>"
    "<dst_stop_month>9</dst_stop_month><dst_stop_day>21</dst_stop_day><dst_stop_time>00:00</dst_stop_time></zone>"
    // The second Sunday of March to the first Sunday of November, west.
    "<zone name=\"America/New_York\"><gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>02:00</dst_start_time>"
    "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>02:00</dst_stop_time></zone>"
    "<zone name=\"Asia/Kolkata\"><gmt_offset>19800</gmt_offset></zone>"
    "<zone name=\"America/St_Johns\"><gmt_offset>-12600</gmt_offset></zone>"
    "<zone name=\"HalfWest\"><gmt_offset>-1800</gmt_offset></zone>"
    // A start day of 1 to 5 and bad rule values.
    "<zone name=\"Odd\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>13</dst_start_month><dst_start_day>2</dst_start_day><dst_start_time>25:99</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>8</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>0</dst_stop_week_of_month><dst_stop_time>x</dst_stop_time></zone>"
    // Week 6 of a weekday rule: more than a month holds, read as the last.
    "<zone name=\"Week6\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>6</dst_start_week_of_month><dst_start_time>02:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>6</dst_stop_week_of_month><dst_stop_time>03:00</dst_stop_time></zone>"
    "</timezones>";

class time_zone_parameters : public ::testing::Test {
protected:
    // The rows below rely on all eight zones being present. A failed ASSERT in SetUp skips the
    // test body, so a zone that was not read shows up as one failure here instead of many empty
    // values. A zone added to the XML needs this count raised.
    void SetUp() override { ASSERT_EQ(read_time_zones(str(zones_text)), 8); }
};

// The two combined notations write one rule differently. In dst-vako, Berlin's 3.5.7 is month,
// week and weekday, with last turned into 5 and Sunday into 7, while a fixed date is day before
// month, as in 21.3. In dst-spa the month comes first in both forms: last becomes -1, a fixed date
// has weekday 0, and save is in hours, 3600 / 3600 = 1. Both are empty for Asia/Kolkata, which has
// no daylight rule.
TEST_F(time_zone_parameters, notations_of_each_zone) {
    // The Odd rows pin down how values out of range are carried through. 25:99 is 25 * 60 + 99 =
    // 1599 minutes, which prints as 26:39, and the time x reads as 00:00. The stop of that zone
    // has no day of the month, so written as a date it becomes 0.10.
    struct {
        const char* zone;
        // A name may carry an argument after a space. For gmt-hour it is a number added to the
        // offset's hours: 12 - 5 = 7 in New York, and 2147483647 + 1 must not wrap at 32 bits. For
        // dst-enable it is the word returned when daylight time is on, while off stays 0. For enum
        // the first word is the default and the rest are zone=value pairs, matched ignoring case,
        // with %20 and + both decoded to a space.
        const char* name;
        // Empty is expected for an unknown zone, an unknown name, or a field the rule does not
        // use, such as dst-start-day under a weekday rule. In gmt-hourminute a negative offset
        // marks both parts, so -12600 gives -3:-30.
        const char* value;
    } cases[] = {
        {"Europe/Berlin", "dst-vako", "3600 3.5.7 2:0:0 10.5.7 3:0:0"},
        {"Europe/Berlin", "dst-spa", "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1"},
        {"Europe/Berlin", "dst-start-last", "1"},
        {"Europe/Berlin", "dst-start-week", "9"},
        {"Europe/Berlin", "dst-start-day", ""},
        {"Europe/Berlin", "dst-start-day0", "0"},
        {"Europe/Berlin", "dst-start-dayp", ""},
        {"Europe/Berlin", "dst-start-month", "3"},
        {"Europe/Berlin", "dst-start-hour", "2"},
        {"Europe/Berlin", "dst-start-secs", "7200"},
        {"Europe/Berlin", "dst-start-time", "02:00"},
        {"Europe/Berlin", "dst-start-wday", "1"},
        {"Europe/Berlin", "dst-stop-time", "03:00"},
        {"Europe/Berlin", "dst-stop-month", "10"},
        {"Europe/Berlin", "dst-stop-last", "1"},
        {"Europe/Berlin", "dst-fixed", "0"},
        {"Europe/Berlin", "dst-offset", "3600"},
        {"Europe/Berlin", "gmt-string", "GMT+01:00"},
        {"Europe/Berlin", "gmt-offset", "3600"},
        {"Europe/Berlin", "gmt-hourminute", "1:00"},
        {"Europe/Berlin", "dst-enable", "1"},
        {"Europe/Berlin", "dst-enable yes", "yes"},
        {"Europe/Berlin", "DST-ENABLE Yes", "yes"},
        {"Europe/Berlin", "gmt-hour 12", "13"},
        {"Europe/Berlin", "gmt-hour", "1"},
        {"Europe/Berlin", "gmt-hour 2147483647", "2147483648"},
        {"Europe/Berlin", "gmt-hour-q5", "16"},
        {"Europe/Berlin", "enum x Europe/Berlin=a%20b Europe/Paris=c", "a b"},
        {"Europe/Berlin", "enum x europe/berlin=A+B%26", "A B&"},
        {"Europe/Berlin", "enum x%3Dy Europe/Paris=c", "x=y"},
        {"Europe/Berlin", "ampm", "false"},
        {"Europe/Berlin", "AMPM", "false"},
        {"Europe/Berlin", "nothing-known", ""},
        {"Fixed", "dst-fixed", "1"},
        {"Fixed", "dst-start-day", "21"},
        {"Fixed", "dst-start-dayp", ""},
        {"Fixed", "dst-spa", "start=3/21/0/0:0;end=9/21/0/0:0;save=1"},
        {"Fixed", "dst-vako", "3600 21.3 0:0:0 21.9 0:0:0"},
        {"Fixed", "gmt-hourminute", "3:30"},
        {"Fixed", "gmt-string", "GMT+03:30"},
        {"America/New_York", "dst-vako", "3600 3.2.7 2:0:0 11.1.7 2:0:0"},
        {"America/New_York", "dst-spa", "start=3/2/7/2:0;end=11/1/7/2:0;save=1"},
        {"America/New_York", "dst-start-last", "0"},
        {"America/New_York", "gmt-string", "GMT-05:00"},
        {"America/New_York", "gmt-hour 12", "7"},
        {"America/New_York", "gmt-hour-q5", "7"},
        {"Asia/Kolkata", "dst-enable", "0"},
        {"Asia/Kolkata", "dst-enable yes", "0"},
        {"Asia/Kolkata", "dst-vako", ""},
        {"Asia/Kolkata", "dst-spa", ""},
        {"Asia/Kolkata", "gmt-hourminute", "5:30"},
        {"Asia/Kolkata", "gmt-string", "GMT+05:30"},
        {"Asia/Kolkata", "gmt-hour-q5", "23"},
        {"America/St_Johns", "gmt-hourminute", "-3:-30"},
        {"America/St_Johns", "gmt-string", "GMT-03:30"},
        {"America/St_Johns", "gmt-hour-q5", "8"},
        // Half an hour west is west: the sign comes from the offset.
        {"HalfWest", "gmt-string", "GMT-00:30"},
        {"HalfWest", "gmt-hourminute", "0:-30"},
        {"HalfWest", "gmt-hour-q5", "15"},
        // Bad rule values give their plain reading, nothing worse.
        {"Odd", "dst-start-dayp", "8"},
        {"Odd", "dst-start-time", "26:39"},
        {"Odd", "dst-start-month", "13"},
        {"Odd", "dst-stop-time", "00:00"},
        {"Odd", "dst-stop-week", "0"},
        {"Odd", "dst-vako", "3600 2.13 26:39:0 0.10 0:0:0"},   // fixed date by the start
        {"Odd", "dst-spa", "start=13/2/0/26:39;end=10/0/0/0:0;save=1"},
        {"Week6", "dst-start-last", "1"},
        {"Week6", "dst-vako", "3600 3.5.7 2:0:0 10.5.7 3:0:0"},
        {"Week6", "dst-spa", "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1"},
        // An unknown zone: empty for every name (no GMT in its place).
        {"No/Zone", "gmt-offset", ""},
        {"No/Zone", "dst-enable", ""},
        {"No/Zone", "gmt-hour-q5", ""},
        {"No/Zone", "enum x", ""},
        {"No/Zone", "ntp-adr", ""},
        {"", "gmt-string", ""},
    };
    // The phone address can stay empty here, because the one ntp-adr row asks for an unknown zone;
    // the address itself is tested further down.
    for (auto& c : cases)
        EXPECT_EQ(get_time_zone_parameter(str(c.zone), str(c.name), str()).to_string(), c.value)
            << c.zone << " / " << c.name;
    // Week 6 and "last" give the same days.
    for (int year : {2011, 2024, 2025})
        EXPECT_EQ(get_dst_days(str("Week6"), year).to_string(), get_dst_days(str("Europe/Berlin"), year).to_string());
}

// The index does not follow the order of the offsets, so it cannot be worked out by counting:
// -12600 has 8 but -14400 has 9, and the same swap occurs at -9000 and -5400. Offsets without an
// index of their own, such as 45900 or -1800, give 15, the same as offset 0.
TEST(time_zone_parameters_table, handset_index_of_every_offset) {
    struct {
        int offset;
        int index;
    } cases[] = {
        {-43200, 0},  {-39600, 1},  {-36000, 2},  {-32400, 3},  {-28800, 4},  {-25200, 5},  {-21600, 6},
        {-18000, 7},  {-12600, 8},  {-14400, 9},  {-9000, 10},  {-10800, 11}, {-5400, 12},  {-7200, 13},
        {-3600, 14},  {0, 15},      {3600, 16},   {7200, 17},   {10800, 18},  {12600, 19},  {14400, 20},
        {16200, 21},  {18000, 22},  {19800, 23},  {20700, 24},  {21600, 25},  {23400, 26},  {25200, 27},
        {28800, 28},  {32400, 29},  {34200, 30},  {36000, 31},  {39600, 32},  {43200, 33},  {46800, 34},
        {45900, 15},  {-1800, 15},  {50400, 15},
    };
    for (auto& c : cases) {
        // The same zone is entered again on each pass, so the test also depends on a new
        // definition replacing the old offset. If the first one stayed, the later rows would all
        // read 0.
        define_time_zone(str("Q5"), c.offset);
        EXPECT_EQ(get_time_zone_parameter(str("Q5"), str("gmt-hour-q5"), str()).to_string(), std::to_string(c.index))
            << c.offset;
    }
    // The input counts from 1 for Sunday and the result from 1 for Monday, so Sunday moves to the
    // end and the other days drop by one.
    EXPECT_EQ(weekday_to_iso(1), 7);
    EXPECT_EQ(weekday_to_iso(2), 1);
    EXPECT_EQ(weekday_to_iso(7), 6);
    // 9 is also what dst-start-week returns for a week given as last. Cutting it to 5 is what lets
    // last and an oversized week 6 share the notation 3.5.7; a week that fits, such as 3, is left
    // alone.
    EXPECT_EQ(clamp_week_of_month(9), 5);
    EXPECT_EQ(clamp_week_of_month(3), 3);
}

// The port setting picks one of three answers: 123 gives the bare address passed in, another
// number gives that address with the port, and an empty or non-numeric port gives the configured
// host name.
TEST(time_zone_parameters_table, ntp_address_for_the_phone) {
    // An unknown zone answers empty even for ntp-adr, so the zone has to exist before the calls
    // below.
    define_time_zone(str("GMT"), 0);
    set_setting_raw(s_ntp_host, str("pool.ntp.org"));
    const str phone4 = parse_ip_address(str("127.0.0.1"));
    const str phone6 = parse_ip_address(str("::1"));
    set_setting_raw(s_ip_ntp_port, str("123"));
    EXPECT_EQ(get_time_zone_parameter(str("GMT"), str("ntp-adr"), phone4).to_string(), "127.0.0.1");
    EXPECT_EQ(get_time_zone_parameter(str("GMT"), str("NTP-ADR"), phone6).to_string(), "::1");
    // The next calls must see the new port, so the answer has to follow the setting as it changes.
    // An IPv6 address gets brackets once a port follows, since its own colons could not be told
    // from the one before the port.
    set_setting_raw(s_ip_ntp_port, str("1123"));
    EXPECT_EQ(get_time_zone_parameter(str("GMT"), str("ntp-adr"), phone4).to_string(), "127.0.0.1:1123");
    EXPECT_EQ(get_time_zone_parameter(str("GMT"), str("ntp-adr"), phone6).to_string(), "[::1]:1123");
    set_setting_raw(s_ip_ntp_port, str(""));
    EXPECT_EQ(get_time_zone_parameter(str("GMT"), str("ntp-adr"), phone4).to_string(), "pool.ntp.org");
    set_setting_raw(s_ip_ntp_port, str("ntp"));
    EXPECT_EQ(get_time_zone_parameter(str("GMT"), str("ntp-adr"), phone4).to_string(), "pool.ntp.org");
}

}  // namespace
