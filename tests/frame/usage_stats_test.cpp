// Usage history: the six-minute buckets as they round, the CPU ring with its
// realignment and day wrap, the argument order of the registration counts,
// and the graphs drawn from it.
#include "sipserver/usage_stats.h"

#include "config/settings.h"
#include "frame_fixture.h"
#include "messaging/account_events.h"
#include "config/time_zones.h"

namespace {

// 2024-10-01 00:00:00 UTC.
const uint64_t day0 = 20000ull * 86400;

// Timestamps are milliseconds, so the seconds are summed first and multiplied by 1000 last: at(0,
// 6) is 360 seconds, or 360000 ms, past day0. The casts keep the sum 64 bits wide, as day0 in
// milliseconds is far beyond an int.
timestamp at(int hour, int minute, int second = 0, int day = 0) {
    return timestamp((day0 + (uint64_t)day * 86400 + hour * 3600 + minute * 60 + second) * 1000);
}

// Which bucket a set_max at the time wrote: the one whose values changed.
int bucket_written(timestamp time) {
    // A new object for each call, so no earlier write can be mistaken for this one. The pair 7 and
    // 9 has to differ from what an untouched bucket holds.
    trunk_usage u;
    u.set_max(7, 9, time);
    // 240 buckets of six minutes make up the 24 hours. When no bucket holds the pair the answer is
    // -1, which is how a dropped update shows.
    for (int i = 0; i < 240; i++)
        if (u.first[i] == 7 && u.second[i] == 9) return i;
    return -1;
}

// The usage tables, the CPU history and the request queue are globals that outlive a test, so each
// test starts by emptying them. The CPU history is put at midnight, bucket 0, and tests that need
// another present call reset_cpu_history themselves.
struct usage : frame_test {
    void SetUp() override {
        frame_test::SetUp();
        registration_usage.clear();
        trunk_usages.clear();
        reset_cpu_history(at(0, 0));
        messaging_requests.clear();
    }
};

// Works out as (minutes of the day + 3) / 6 with the seconds dropped: 0:02:59 gives 5 / 6 = 0,
// 0:03 gives 1 and 0:09 gives 2. From 23:57 on the result would be 1440 / 6 = 240, one past the
// last bucket, and nothing is stored.
TEST_F(usage, buckets_round_to_the_nearest_six_minutes) {
    struct c {
        int hour, minute, bucket;
    } cases[] = {{0, 0, 0},     {0, 2, 0},     {0, 3, 1},      {0, 5, 1},     {0, 8, 1},
                 {0, 9, 2},     {12, 0, 120},  {23, 50, 238},  {23, 53, 239}, {23, 56, 239},
                 {23, 57, -1},  {23, 58, -1},  {23, 59, -1}};
    for (const c& x : cases) EXPECT_EQ(bucket_written(at(x.hour, x.minute, 59)), x.bucket) << x.hour << ":" << x.minute;
}

// The zone offset of 7200 seconds is added before the bucket is taken, so the gap at the end of
// the day follows local time, not UTC.
TEST_F(usage, buckets_follow_the_default_time_zone) {
    define_time_zone(str("Test+2"), 7200);
    set_setting(s_timezone, str("Test+2"), false);
    EXPECT_EQ(bucket_written(at(10, 0)), 120);   // 12:00 local
    EXPECT_EQ(bucket_written(at(21, 58)), -1);   // 23:58 local
    set_setting(s_timezone, str("No/Such_Zone"), false);
    EXPECT_EQ(bucket_written(at(10, 0)), 100);   // taken as GMT
}

// 8:00 and 8:01 both fall into bucket 80, (480 + 3) / 6 and (481 + 3) / 6. Each series keeps its
// own maximum, so 3,5 followed by 4,2 leaves 4,5, a pair that was never passed in together.
TEST_F(usage, same_bucket_keeps_the_highest_next_bucket_starts_afresh) {
    trunk_usage u;
    u.set_max(3, 5, at(8, 0));
    u.set_max(4, 2, at(8, 1));
    EXPECT_EQ(u.first[80], 4);
    EXPECT_EQ(u.second[80], 5);
    EXPECT_EQ(u.bucket, 80);
    // Yesterday's values in bucket 81 are replaced, not maximised.
    u.first[81] = 50;
    u.second[81] = 60;
    u.set_max(1, 1, at(8, 6));
    EXPECT_EQ(u.first[81], 1);
    EXPECT_EQ(u.second[81], 1);
    // max() looks across both series and all buckets: the 5 comes from the second series of bucket
    // 80, the 50 and 60 in bucket 81 being gone.
    EXPECT_EQ(u.max(), 5);
    // 23:58 changes nothing at all.
    u.set_max(99, 99, at(23, 58));
    EXPECT_EQ(u.bucket, 81);
    EXPECT_EQ(u.max(), 5);
    u.clear();
    EXPECT_EQ(u.max(), 0);
    EXPECT_EQ(u.bucket, 0);
}

// update_registration_usage takes the total before the count without event but stores them the
// other way round, so 10, 4 ends up as second 10, first 4. update_named_usage keeps its order: 3,
// 6 is first 3, second 6.
TEST_F(usage, registration_counts_come_all_first_series_one_is_without_event) {
    update_registration_usage(at(1, 0), 10, 4);
    EXPECT_EQ(registration_usage.first[10], 4);
    EXPECT_EQ(registration_usage.second[10], 10);
    EXPECT_EQ(get_registration_usage_max(), 10);
    update_named_usage(str(), at(1, 0), 3, 6);
    update_named_usage(str("trunk-a"), at(1, 0), 8, 1);
    EXPECT_EQ(trunk_usages[str()].first[10], 3);
    EXPECT_EQ(trunk_usages[str()].second[10], 6);
    EXPECT_EQ(get_usage_max(str()), 6);
    EXPECT_EQ(get_usage_max(str("trunk-a")), 8);
    // A name without any usage reads as 0.
    EXPECT_EQ(get_usage_max(str("unknown")), 0);
}

void feed(int n, int percent, timestamp now) {
    for (int i = 0; i < n; i++) record_cpu_sample(percent, now);
}

// The CPU history divides without the 3 minutes that set_max adds: 0:05 is 5 / 6 = 0 here, but
// bucket 1 there.
TEST_F(usage, cpu_bucket_is_truncated_and_averages_round) {
    reset_cpu_history(at(0, 5, 59));   // minute 5 still belongs to bucket 0
    EXPECT_EQ(cpu_usage.bucket, 0);
    reset_cpu_history(at(0, 6));
    EXPECT_EQ(cpu_usage.bucket, 1);
    reset_cpu_history(at(10, 0));
    EXPECT_EQ(cpu_usage.bucket, 100);

    feed(119, 10, at(10, 0));
    EXPECT_EQ(cpu_usage.bucket, 100);   // not yet a full ring
    EXPECT_EQ(cpu_usage.peak[100], 0);
    // The 120th sample completes the ring: peak and average go into the current bucket, the bucket
    // moves on and the index restarts. The average is (119 * 10 + 11) / 120 = 10.008, rounded to
    // 10.
    feed(1, 11, at(10, 6));
    EXPECT_EQ(cpu_usage.peak[100], 11);
    EXPECT_EQ(cpu_usage.average[100], 10);
    EXPECT_EQ(cpu_usage.bucket, 101);
    EXPECT_EQ(cpu_usage.sample_index, 0);
    EXPECT_EQ(cpu_usage.last_sample.load(), 11);

    feed(60, 0, at(10, 6));
    feed(60, 1, at(10, 12));
    // Exactly one half, 60 / 120, rounds up to 1, where plain integer division would give 0.
    EXPECT_EQ(cpu_usage.average[101], 1);   // (60 + 60) / 120
    EXPECT_EQ(cpu_usage.peak[101], 1);
}

// Buckets normally advance by one per full ring, whatever the clock says. On reaching 120 the
// clock is asked instead: 12:30 is 750 / 6 = 125, which takes up the drift gathered since the last
// alignment.
TEST_F(usage, cpu_bucket_realigns_with_the_clock_at_120) {
    reset_cpu_history(at(11, 54));   // bucket 119
    // The ring fills at what the clock calls 12:30: bucket 120 is left for
    // the clock's bucket 125.
    feed(120, 50, at(12, 30));
    EXPECT_EQ(cpu_usage.peak[119], 50);
    EXPECT_EQ(cpu_usage.bucket, 125);
    feed(120, 20, at(12, 36));
    EXPECT_EQ(cpu_usage.peak[125], 20);
    EXPECT_EQ(cpu_usage.bucket, 126);
}

TEST_F(usage, day_wrap_mails_four_graphs_when_settings_allow) {
    struct c {
        const char* report;
        const char* list;
        bool mailed;
    } cases[] = {{"true", "ops@example.com", true},
                 {"", "ops@example.com", true},
                 {"false", "ops@example.com", false},
                 {"true", "", false}};
    for (const c& x : cases) {
        messaging_requests.clear();
        set_setting(s_email_cpu_report, str(x.report), false);
        set_setting(s_email_list_performance, str(x.list), false);
        reset_cpu_history(at(23, 54));   // bucket 239
        // By the clock 23:59:59 is still bucket 239, yet the full ring moves the bucket on to 0.
        // It is this wrap that sends the mail, not the arrival of midnight.
        feed(120, 5, at(23, 59, 59));
        EXPECT_EQ(cpu_usage.bucket, 0) << x.report << "/" << x.list;
        EXPECT_EQ(cpu_usage.peak[239], 5);
        std::vector<std::string> mails;
        // Only requests with this first word count, so other entries in the queue do not disturb
        // the comparison.
        for (const str& l : messaging_requests)
            if (l.word(0, ' ') == "send_performance_email") mails.push_back(S(l));
        // The request carries the recipient list and then the byte length of each of the four
        // graphs.
        if (x.mailed)
            EXPECT_EQ(mails, (std::vector<std::string>{"send_performance_email ops@example.com 12642 12642 12642 12642"}));
        else
            EXPECT_TRUE(mails.empty()) << x.report << "/" << x.list;
    }
}

// --- graphs ---------------------------------------------------------------------

bitmap read_bmp(const str& file) {
    // 241 pixels at 4 bits need 121 bytes, padded to 124 per row; 101 rows make 12524, and with
    // the 118 bytes before the pixels the file is 12642 long.
    bitmap b;
    b.init(241, 101, 4);
    EXPECT_EQ(file.length(), 12642);
    b.pixels = file.substr(118);
    return b;
}

// One column is one bucket, so a line every 10 columns marks an hour and the colour 1 lines at
// multiples of 60 mark six hours. Where the two kinds cross, colour 1 wins, as at 60,25 and 10,50.
TEST_F(usage, empty_grid) {
    bitmap g = read_bmp(draw_registration_graph());
    struct c {
        int x, y, colour;
    } cases[] = {{0, 0, 1},   {0, 37, 1},  {60, 37, 1},  {240, 37, 1}, {10, 37, 2},  {50, 37, 2},
                 {70, 37, 2}, {37, 25, 2}, {37, 75, 2},  {37, 0, 1},   {37, 50, 1},  {37, 100, 1},
                 {5, 37, 0},  {37, 26, 0}, {60, 25, 1},  {10, 50, 1},  {230, 99, 2}, {235, 99, 0}};
    for (const c& x : cases) EXPECT_EQ(g.get_pixel(x.x, x.y), x.colour) << x.x << "," << x.y;
    std::string f = draw_cpu_graph().to_string();
    std::string palette = f.substr(54, 28);
    // The length 28 must be given, since the literal contains zero bytes and would otherwise end
    // at the first of them.
    EXPECT_EQ(palette, std::string("\xff\xff\xff\xff\0\0\0\xff\xc0\xc0\xc0\xff\0\xff\0\xff\xff\0\0\xff\0\0\xff\xff\0\xff\0\xff", 28));
}

TEST_F(usage, cpu_graph_limit_line_marker_and_bars) {
    struct c {
        const char* limit;
        bool line;
    } cases[] = {{"50", true}, {"1", true}, {"99", true}, {"0", false}, {"100", false}, {"", false}, {"abc", false}};
    for (const c& x : cases) {
        set_setting(s_performance_limit, str(x.limit), false);
        bitmap g = read_bmp(draw_cpu_graph());
        // Rows count percent from the bottom, so the limit is itself the row of its line. Column 5
        // lies between two vertical grid lines.
        int y = str(x.limit).to_int();
        EXPECT_EQ(x.line && g.get_pixel(5, y) == 4 && g.get_pixel(240, y) == 4, x.line) << x.limit;
    }
    set_setting(s_performance_limit, str("50"), false);
    reset_cpu_history(at(10, 0));   // bucket 100
    // Column 31 is on no vertical grid line and away from the marker at 101. The average fills
    // rows 1 to 20 in colour 3, and the peak continues from 21 to 70 in colour 4.
    cpu_usage.average[31] = 20;
    cpu_usage.peak[31] = 70;
    bitmap g = read_bmp(draw_cpu_graph());
    EXPECT_EQ(g.get_pixel(31, 0), 1);     // the bars begin at row 1
    EXPECT_EQ(g.get_pixel(31, 1), 3);
    EXPECT_EQ(g.get_pixel(31, 20), 3);
    EXPECT_EQ(g.get_pixel(31, 21), 4);
    EXPECT_EQ(g.get_pixel(31, 50), 4);    // the bar covers the limit line
    EXPECT_EQ(g.get_pixel(31, 70), 4);
    EXPECT_EQ(g.get_pixel(31, 71), 0);
    // The present: a marker at bucket + 1 from row 1, 99 pixels.
    EXPECT_EQ(g.get_pixel(101, 0), 1);
    EXPECT_EQ(g.get_pixel(101, 1), 6);
    EXPECT_EQ(g.get_pixel(101, 99), 6);
    EXPECT_EQ(g.get_pixel(101, 100), 1);
    EXPECT_EQ(g.get_pixel(101, 50), 6);   // drawn after the limit line
}

TEST_F(usage, usage_curves_scale_to_the_maximum) {
    reset_cpu_history(at(0, 0));   // bucket 0: no marker
    trunk_usage& calls = trunk_usages[str()];
    calls.first[10] = 7;
    calls.first[11] = 3;
    bitmap g = read_bmp(draw_named_usage_graph(str()));
    EXPECT_EQ(g.get_pixel(10, 100), 4);   // 7 of 7 at the top
    // The scaled height is truncated: 300 / 7 = 42.86 becomes row 42.
    EXPECT_EQ(g.get_pixel(11, 42), 4);    // 3 * 100 / 7
    // The pen walks from 0 up to 100 in column 10 and back down to 42 in 11.
    for (int y = 1; y <= 100; y++) EXPECT_EQ(g.get_pixel(10, y), 4) << y;
    for (int y = 42; y <= 100; y++) EXPECT_EQ(g.get_pixel(11, y), 4) << y;
    EXPECT_EQ(g.get_pixel(12, 41), 4);    // and down to 0 in 12
    EXPECT_EQ(g.get_pixel(12, 43), 0);
    // Series 2 all 0: red along the bottom row, drawn after blue.
    EXPECT_EQ(g.get_pixel(100, 0), 5);
    EXPECT_EQ(g.get_pixel(240, 0), 5);
    // No values: no curve at all, only the grid.
    trunk_usages[str("idle")].clear();
    bitmap empty = read_bmp(draw_named_usage_graph(str("idle")));
    EXPECT_EQ(empty.get_pixel(100, 0), 1);
    EXPECT_EQ(empty.get_pixel(5, 5), 0);
}

TEST_F(usage, registration_graph_draws_both_series_and_the_marker) {
    reset_cpu_history(at(12, 0));   // bucket 120: marker at 121
    // Two neighbouring buckets, 60 and 61, get the same values. The pen climbs from 0 in column 60
    // and fills it, while in column 61 both curves run flat, at 100 and at 10 * 100 / 40 = 25,
    // with row 60 left empty between them.
    update_registration_usage(at(6, 0), 40, 10);
    update_registration_usage(at(6, 6), 40, 10);
    bitmap g = read_bmp(draw_registration_graph());
    EXPECT_EQ(g.get_pixel(61, 100), 5);   // all registrations, red
    EXPECT_EQ(g.get_pixel(61, 25), 4);    // without event, blue
    EXPECT_EQ(g.get_pixel(61, 60), 0);
    EXPECT_EQ(g.get_pixel(121, 30), 6);
    // The closing column falls from the last height to 0.
    EXPECT_EQ(g.get_pixel(240, 0), 5);
}

TEST_F(usage, graphs_read_back_by_imagemagick_and_struct) {
    auto have = run_shell("command -v identify && command -v python3");
    ASSERT_EQ(have.first, 0) << "ImageMagick's identify and python3 are needed (Debian package imagemagick):\n"
                             << have.second;
    reset_cpu_history(at(12, 0));
    cpu_usage.average[41] = 30;
    cpu_usage.peak[41] = 60;
    update_named_usage(str(), at(6, 0), 4, 9);
    update_registration_usage(at(6, 0), 40, 10);
    // Each entry in pixels is x,y,colour. For the CPU graph, row 31 is the first above the average
    // of 30 and row 61 the first above the peak of 60; in the other two the second series reaches
    // its own maximum, row 100, at bucket 60.
    struct graph {
        const char* file;
        str bmp;
        const char* pixels;
    } graphs[] = {{"performance.bmp", draw_cpu_graph(), "41,1,3 41,31,4 41,61,0 121,80,6 0,37,1"},
                  {"calls.bmp", draw_named_usage_graph(str()), "60,100,5 121,80,6 0,37,1"},
                  {"registrations.bmp", draw_registration_graph(), "60,100,5 121,80,6 0,37,1"}};
    for (const graph& g : graphs) {
        // The file has to be written before the two commands, which open it by the same relative
        // name.
        put(g.file, S(g.bmp));
        auto id = run_shell(std::string("identify -format '%m %w %h %z' ") + g.file);
        EXPECT_EQ(id, std::make_pair(0, std::string("BMP3 241 101 4"))) << g.file;
        auto st = run_shell(std::string("python3 " TOLVARD_SOURCE_DIR "/tests/frame/bmp_check.py ") + g.file +
                            " 241 101 " + g.pixels);
        EXPECT_EQ(st, std::make_pair(0, std::string("ok\n"))) << g.file;
    }
}

}  // namespace
