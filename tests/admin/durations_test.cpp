// Durations as the reports show them.
#include <gtest/gtest.h>

#include "admin/durations.h"
#include "config/time_zones.h"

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

// Local wall clock 2011-03-05 at the given time, as a stored UTC time text of
// a zone that many seconds east of UTC (a ".ms" part must be ignored).
str stored_time(int hour, int minute, int second, int offset) {
    return str::format("%d.250", 1299283200 + hour * 3600 + minute * 60 + second - offset);
}

TEST(durations, format_date_time_forms_by_clock_language_and_year) {
    define_time_zone(str("Test/East2"), 7200);
    ASSERT_GT(read_time_zones(str("<timezones><zone name=\"Test/West5Clock12\"><gmt_offset>-18000</gmt_offset>"
                                  "<dst_offset>0</dst_offset><ampm>12</ampm></zone>"
                                  "<zone name=\"Test/TrueClock12\"><gmt_offset>3600</gmt_offset>"
                                  "<dst_offset>0</dst_offset><ampm>true</ampm></zone></timezones>")),
              0);
    struct row {
        int hour, minute;
        const char* zone;
        int offset;
        const char* language;
        bool with_year;
        const char* text;
    } rows[] = {
        {9, 7, "Test/East2", 7200, "en", false, "03/05 09:07"},
        {9, 7, "Test/East2", 7200, "en", true, "2011/03/05 09:07"},
        {9, 7, "Test/East2", 7200, "de", true, "05.03.2011 09:07"},
        {9, 7, "Test/East2", 7200, "de", false, "05.03 09:07"},
        {0, 0, "Test/East2", 7200, "de", false, "05.03 00:00"},
        {0, 15, "Test/West5Clock12", -18000, "en", false, "03/05 12:15A"},
        {9, 7, "Test/West5Clock12", -18000, "en", false, "03/05 09:07A"},
        {11, 30, "Test/West5Clock12", -18000, "en", false, "03/05 11:30A"},
        {12, 0, "Test/West5Clock12", -18000, "en", false, "03/05 12:00P"},
        {13, 5, "Test/West5Clock12", -18000, "en", false, "03/05 1:05P"},
        {23, 59, "Test/West5Clock12", -18000, "en", false, "03/05 11:59P"},
        // The 12-hour clock goes before the language, and keeps year first.
        {13, 5, "Test/West5Clock12", -18000, "de", true, "2011/03/05 1:05P"},
        // The stored zone file marks 12-hour zones with "true".
        {0, 0, "Test/TrueClock12", 3600, "en", false, "03/05 12:00A"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(format_date_time(stored_time(r.hour, r.minute, 33, r.offset), str(r.zone), str(r.language),
                                   r.with_year)
                      .to_string(),
                  r.text)
            << r.zone << " " << r.hour << ":" << r.minute;
    }
}

TEST(durations, format_date_time_reads_bad_time_as_epoch) {
    EXPECT_EQ(format_date_time(str("abc"), str("GMT"), str("en"), true).to_string(), "1970/01/01 00:00");
    EXPECT_EQ(format_date_time(str(""), str("GMT"), str("de"), false).to_string(), "01.01 00:00");
}

}  // namespace
