// Local time in a named zone (fixed offsets for now), and the local
// timestamp text that the statistics split by its spaces.
#include <gtest/gtest.h>

#include "config/time_zones.h"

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

// Zones with daylight-saving rules from the fixture "timezones.xml", checked
// against zdump of the same zones of the system's tzdata.
#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

str fixture_text() {
    std::ifstream in(TOLVARD_SOURCE_DIR "/tests/provisioning/timezones.xml");
    std::stringstream s;
    s << in.rdbuf();
    return str::from(s.str());
}

struct zdump_line {
    int64_t utc;
    int gmtoff;
};

// "Europe/Berlin  Sun Mar 31 00:59:59 2024 UT = Sun Mar 31 01:59:59 2024 CET isdst=0 gmtoff=3600"
std::vector<zdump_line> run_zdump(const char* zone, std::string& error) {
    std::vector<zdump_line> lines;
    std::string command = std::string("zdump -v -c 2024,2027 ") + zone + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        error = "cannot run zdump";
        return lines;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        size_t ut = line.find(" UT = ");
        size_t off = line.find("gmtoff=");
        if (ut == std::string::npos || off == std::string::npos) continue;
        std::string when = line.substr(0, ut);
        when = when.substr(when.find_first_of(' ') + 1);
        struct tm tm {};
        if (!strptime(when.c_str(), " %a %b %d %H:%M:%S %Y", &tm)) continue;
        lines.push_back({(int64_t)timegm(&tm), atoi(line.c_str() + off + 7)});
    }
    int rc = pclose(p);
    if (rc != 0 || lines.empty()) error = "zdump gave no transitions for " + std::string(zone) + " (package tzdata)";
    return lines;
}

std::string expected_text(int64_t utc, int gmtoff) {
    time_t t = (time_t)(utc + gmtoff);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%d %02d %02d %02d:%02d:%02d %d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday + 1);
    return buf;
}

class dst_zones : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(read_time_zones(fixture_text()), 4); }
};

TEST_F(dst_zones, agree_with_zdump_at_every_transition) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        std::string error;
        std::vector<zdump_line> lines = run_zdump(zone, error);
        ASSERT_TRUE(error.empty()) << error;
        // zdump -v gives each transition as the second before it and the
        // second it takes effect; the second after it is checked too.
        ASSERT_GE(lines.size(), 12u) << zone;
        for (size_t i = 0; i < lines.size(); i++) {
            std::vector<int64_t> moments{lines[i].utc};
            if (i > 0 && lines[i - 1].utc == lines[i].utc - 1) moments.push_back(lines[i].utc + 1);
            for (int64_t u : moments) {
                EXPECT_EQ(format_local_timestamp((uint32_t)u, str(zone)).to_string(), expected_text(u, lines[i].gmtoff))
                    << zone << " at " << u;
                EXPECT_EQ(utc_to_local_time((uint32_t)u, str(zone)).offset, lines[i].gmtoff) << zone << " at " << u;
            }
        }
    }
}

TEST_F(dst_zones, day_strings_extras_and_bad_rules) {
    // 2011: daylight time from 27 March to 30 October.
    str days = get_dst_days(str("Europe/Berlin"), 2011);
    ASSERT_EQ(days.length(), 365);
    EXPECT_EQ(days.at(31 + 28 + 26), '2');
    EXPECT_EQ(days.at(31 + 28 + 25), '0');
    EXPECT_EQ(days.at(31 + 28 + 27), '1');
    EXPECT_EQ(days.at(31 + 28 + 31 + 30 + 31 + 30 + 31 + 31 + 30 + 29), '3');
    EXPECT_EQ(days.at(364), '0');
    EXPECT_EQ(get_dst_days(str("Europe/Berlin"), 2024).length(), 366);
    // Southern hemisphere: daylight time over the turn of the year.
    EXPECT_EQ(get_dst_days(str("Australia/Sydney"), 2025).at(0), '1');
    EXPECT_EQ(format_local_timestamp(1735651800, str("Australia/Sydney")).to_string(), "2025 01 01 00:30:00 4");
    EXPECT_EQ(get_dst_days(str("GMT"), 2025).to_string(), std::string(365, '0'));
    EXPECT_TRUE(get_dst_days(str("No/Zone"), 2025).empty());
    EXPECT_EQ(time_zone_extra(str("America/New_York"), str("ampm")).to_string(), "true");
    // Month 13 and week 0 match no day: the start falls on 1 January and
    // day 45 of October never comes, so the stop is the start day.
    str bad = get_dst_days(str("Bad/Rule"), 2025);
    ASSERT_EQ(bad.length(), 365);
    EXPECT_EQ(bad.at(0), '3');
    EXPECT_EQ(bad.at(1), '0');
    local_time t = utc_to_local_time(1750000000, str("Bad/Rule"));
    EXPECT_EQ(t.offset, 3600);
    // Unknown and empty names are GMT.
    EXPECT_EQ(utc_to_local_time(1750000000, str("")).offset, 0);
    EXPECT_EQ(utc_to_local_time(1750000000, str("Nowhere")).offset, 0);
    // Offsets and times far out of any real range stay within two days and
    // give a date and a clock time all the same.
    ASSERT_EQ(read_time_zones(str("<timezones><zone name=\"Huge\"><gmt_offset>2147483647</gmt_offset>"
                                  "<dst_offset>-2147483647</dst_offset><dst_start_month>1</dst_start_month>"
                                  "<dst_start_day>1</dst_start_day><dst_start_time>99999999:00</dst_start_time>"
                                  "<dst_stop_month>12</dst_stop_month><dst_stop_day>31</dst_stop_day>"
                                  "</zone></timezones>")),
              1);
    for (uint32_t at : {0u, 1750000000u, 4294967295u}) {
        local_time h = utc_to_local_time(at, str("Huge"));
        EXPECT_TRUE(h.offset >= -2 * 86400 && h.offset <= 2 * 86400) << at;
        EXPECT_TRUE(h.hour >= 0 && h.hour < 24 && h.month >= 1 && h.month <= 12 && h.day >= 1) << at;
    }
    // Texts that are not a zone file enter nothing.
    EXPECT_EQ(read_time_zones(str("<zones><zone name=\"X\"/></zones>")), 0);
    EXPECT_EQ(read_time_zones(str("not xml <<")), 0);
    EXPECT_EQ(read_time_zones(str()), 0);
}

// The stored "timezones.xml" that the exchange ships: every zone agrees
// with tzdata, the zones with daylight saving at each transition of
// 2024-2026 (zdump -v), those without in their offset and in having no
// transition (zdump -i).
std::string stored_text() {
    std::ifstream in(TOLVARD_SOURCE_DIR "/webfiles/timezones.xml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> stored_zone_names(const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = 0; (at = text.find("<zone name=\"", at)) != std::string::npos;) {
        at += 12;
        names.push_back(text.substr(at, text.find('"', at) - at));
    }
    return names;
}

// "-\t-\t+0545" and "2024-04-26\t01\t+03\tEEST\t1": the offset before 2024
// and the number of transitions.
bool zdump_summary(const std::string& zone, int& offset, int& transitions) {
    std::string command = "zdump -i -c 2024,2027 " + zone + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buf[512];
    bool found = false;
    transitions = 0;
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (line.rfind("-\t-\t", 0) == 0) {
            std::string o = line.substr(4, line.find_first_of("\t\n", 4) - 4);
            int sign = o[0] == '-' ? -1 : 1;
            int hh = atoi(o.substr(1, 2).c_str()), mm = o.size() >= 5 ? atoi(o.substr(3, 2).c_str()) : 0;
            offset = sign * (hh * 3600 + mm * 60);
            found = true;
        } else if (line.size() > 4 && line[4] == '-') {
            transitions++;
        }
    }
    return pclose(p) == 0 && found;
}

TEST(stored_zones, pass_xmllint_and_agree_with_tzdata) {
    ASSERT_EQ(system("xmllint --noout " TOLVARD_SOURCE_DIR "/webfiles/timezones.xml"), 0)
        << "xmllint (package libxml2-utils) refuses the stored timezones.xml";
    std::string text = stored_text();
    std::vector<std::string> names = stored_zone_names(text);
    ASSERT_GE(names.size(), 60u);
    ASSERT_EQ(read_time_zones(str::from(text)), (int)names.size());
    int with_dst = 0;
    for (const std::string& zone : names) {
        int offset = 0, transitions = 0;
        ASSERT_TRUE(zdump_summary(zone, offset, transitions)) << "zdump does not know " << zone << " (package tzdata)";
        if (transitions == 0) {
            EXPECT_EQ(get_dst_days(str::from(zone), 2025), str(std::string(365, '0').c_str())) << zone;
            for (uint32_t u : {1704067200u, 1735689600u, 1767225599u})
                EXPECT_EQ(utc_to_local_time(u, str::from(zone)).offset, offset) << zone;
            continue;
        }
        with_dst++;
        std::string error;
        std::vector<zdump_line> lines = run_zdump(zone.c_str(), error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(lines.size(), (size_t)transitions * 2) << zone;
        for (size_t i = 0; i < lines.size(); i++) {
            std::vector<int64_t> moments{lines[i].utc};
            if (i > 0 && lines[i - 1].utc == lines[i].utc - 1) moments.push_back(lines[i].utc + 1);
            for (int64_t u : moments) {
                EXPECT_EQ(format_local_timestamp((uint32_t)u, str::from(zone)).to_string(),
                          expected_text(u, lines[i].gmtoff))
                    << zone << " at " << u;
                EXPECT_EQ(utc_to_local_time((uint32_t)u, str::from(zone)).offset, lines[i].gmtoff)
                    << zone << " at " << u;
            }
        }
    }
    EXPECT_GE(with_dst, 30);
    // The zone names double as the dictionary's items.
    EXPECT_EQ(time_zone_dictionary().to_string(), "timezones.xml");
    EXPECT_EQ(time_zone_extra(str("America/Chicago"), str("ampm")).to_string(), "true");
}

}  // namespace
