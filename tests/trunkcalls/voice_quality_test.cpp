// Voice quality: the score of a report, the six-minute slots, the calls
// drawn into the day's graph, the day turning, and the BMP with the marked
// column. The wall clock is fixed by the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/time.h"
#include "config/time_zones.h"
#include "trunkcalls/voice_quality.h"

namespace {

// The fake wall clock, in milliseconds. It is handed out by reference, so clock_at writes the same
// variable that read_now later reads.
uint64_t& now_ms() {
    static uint64_t ms = 0;
    return ms;
}
void read_now(uint64_t& ms) { ms = now_ms(); }

// 14 November 2023, 00:00:00 UTC.
const uint32_t day = 1699920000;
// Hours are not limited to 23: at(24, 30) is day + 88200, half past midnight of the following day,
// which is how the day-turning test moves on.
uint32_t at(int hour, int minute, int second = 0) { return day + hour * 3600 + minute * 60 + second; }

class quality_test : public config_test {
protected:
    // With the zone set to GMT, the hour given to at() is also the local hour the slots are built
    // from. The clock is fixed before the graph is reset, so the reset cannot pick up the real
    // date.
    void SetUp() override {
        config_test::SetUp();
        set_setting(s_timezone, str("GMT"), false);
        timestamp::set_wall_clock(read_now);
        clock_at(at(23, 59));
        reset_quality_graph();
    }
    void TearDown() override { timestamp::set_wall_clock(nullptr); }
    static void clock_at(uint32_t seconds) { now_ms() = (uint64_t)seconds * 1000; }
    static int pixel(int x, int y) { return quality_graph().get_pixel(x, y); }
    // Pixel of a BMP as render_mos_graph writes it.
    static int bmp_pixel(const std::string& bmp, int x, int y) {
        // Bytes 10 and 11 hold the low half of the little-endian offset to the pixel data. A row
        // of 241 four-bit pixels needs 121 bytes and is padded to 124, a multiple of four. The
        // even x sits in the high half of its byte: x = 239 is the low half of byte 119. Rows are
        // stored bottom-up, so y counts from the bottom.
        unsigned offset = (unsigned char)bmp[10] | (unsigned char)bmp[11] << 8;
        unsigned char b = (unsigned char)bmp[offset + y * 124 + x / 2];
        return x % 2 == 0 ? b >> 4 : b & 15;
    }
};

struct report_case {
    const char* report;
    int score;
};

// The score is ten times the mean of the local and remote MOSCQ, with halves rounded up: 4.2 and
// 3.9 give 40.5, so 41; 4.2 and 4.5 give 43.5, so 44. One side alone is enough, and MOSLQ does not
// count. 127 stands for no score: 5.5 with 0.9 gives it instead of the mean 32, and so does a
// QualityEst line ahead of its section. A space ends an item, while tabs around the equals sign
// are accepted.
TEST_F(quality_test, score_of_a_report) {
    const report_case cases[] = {
        {"VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.0 MOSCQ=4.2\r\n"
         "RemoteMetrics:\r\nQualityEst:MOSLQ=3.0 MOSCQ=3.9\r\n", 41},
        {"LocalMetrics:\nQualityEst:MOSCQ=4.2\n", 42},
        {"RemoteMetrics:\rQualityEst: MOSCQ=3.5\r", 35},
        {"localmetrics:\r\nqualityest:MOSCQ=4.1\r\n", 41},
        {"LocalMetrics:\r\nQualityEst:MOSCQ=5.5\r\nRemoteMetrics:\r\nQualityEst:MOSCQ=0.9\r\n", 127},
        {"QualityEst:MOSCQ=4.2\r\nLocalMetrics:\r\n", 127},
        {"LocalMetrics:\r\nQualityEst:MOSLQ=4.2\r\n", 127},
        {"", 127},
        {"garbage\r\n:::\r\nLocalMetrics\r\nQualityEst:MOSCQ=\r\n", 127},
        {"LocalMetrics:\r\nQualityEst:MOSCQ=99999999999999999999.9\r\n", 127},
        {"LocalMetrics:\r\nQualityEst:MOSCQ=4.2\r\nRemoteMetrics:\r\nQualityEst:MOSCQ=4.5\r\n", 44},
        // Blanks around keys, names and values; any case of the keys; an
        // item split by a blank is no item.
        {"  LocalMetrics\t:\r\nQUALITYEST:\tMOSLQ=4.0  MOSCQ\t=\t3.7 \r\n", 37},
        {"RemoteMetrics:\nQualityEst:MOSCQ =3.7\n", 127},
    };
    for (const report_case& c : cases) EXPECT_EQ(read_voice_quality(str(c.report)), c.score) << c.report;
}

// A slot is six minutes of local time: 13:47 is minute 827, and 827 / 6 gives 137. In the zone two
// hours east, 11:47 UTC is the same local time and so the same slot.
TEST_F(quality_test, slot_of_the_local_time) {
    EXPECT_EQ(time_slot_of(at(13, 47)), 137);
    EXPECT_EQ(time_slot_of(at(0, 0)), 0);
    EXPECT_EQ(time_slot_of(at(23, 59, 59)), 239);
    define_time_zone(str("East2"), 7200);
    set_setting(s_timezone, str("East2"), false);
    EXPECT_EQ(time_slot_of(at(11, 47)), 137);
}

struct length_case {
    uint32_t seconds;
    int columns;
};

// The call starts in slot 100, and a score of 30 fills rows 60 and 61, two rows per score point. A
// column counts as drawn when both rows hold colour 5. 361 seconds start a second column; a call
// of no length draws none.
TEST_F(quality_test, one_column_per_started_six_minutes) {
    const length_case cases[] = {{360, 1}, {361, 2}, {1, 1}, {0, 0}, {720, 2}};
    for (const length_case& c : cases) {
        reset_quality_graph();
        add_call_to_quality_graph(30, at(10, 0), at(10, 0) + c.seconds, 1, false);
        int drawn = 0;
        for (int x = 100; x < 110; x++) drawn += pixel(x, 60) == 5 && pixel(x, 61) == 5;
        EXPECT_EQ(drawn, c.columns) << c.seconds;
    }
}

// An end before the start draws nothing in red. In the second call the unsigned sum wraps and
// comes back to exactly 4000000000, an end decades after the start; drawing must stop at column
// 240, the last of 241.
TEST_F(quality_test, backwards_or_endless_calls_stay_inside_the_image) {
    add_call_to_quality_graph(30, at(10, 0), at(9, 0), 1, true);
    for (int x = 0; x < 241; x++) EXPECT_NE(pixel(x, 60), 4) << x;
    add_call_to_quality_graph(30, at(23, 0), at(23, 0) + 4000000000u - at(23, 0), 1, true);
    EXPECT_EQ(pixel(230, 60), 4);
    EXPECT_EQ(pixel(240, 60), 4);
    EXPECT_EQ(quality_graph().width, 241);
}

// The later call decides the mix: an extension call over red 4 gives 6, a trunk call over 6 gives
// 4 again, and two extension calls stay 5. Score 50 starts at row 100, the last of 101, so its
// second row would lie outside the image.
TEST_F(quality_test, colours_mix_by_kind_and_score_50_draws_only_the_top_row) {
    add_call_to_quality_graph(35, at(10, 0), at(10, 1), 1, true);
    EXPECT_EQ(pixel(100, 70), 4);
    add_call_to_quality_graph(35, at(10, 0), at(10, 1), 1, false);
    EXPECT_EQ(pixel(100, 70), 6);
    EXPECT_EQ(pixel(100, 71), 6);
    add_call_to_quality_graph(35, at(10, 0), at(10, 1), 1, true);
    EXPECT_EQ(pixel(100, 70), 4);
    add_call_to_quality_graph(35, at(11, 0), at(11, 1), 1, false);
    add_call_to_quality_graph(35, at(11, 0), at(11, 1), 1, false);
    EXPECT_EQ(pixel(110, 70), 5);
    add_call_to_quality_graph(50, at(12, 7), at(12, 8), 1, false);
    EXPECT_EQ(pixel(121, 100), 5);
    EXPECT_EQ(pixel(121, 99), 0);
    EXPECT_EQ(quality_graph().height, 101);
}

// Column 10 is one hour and gets a grey line (2); column 60, six hours, gets a black one (1). Rows
// 0 and 100 and column 240 are the black border.
TEST_F(quality_test, background_grid) {
    const bitmap& g = quality_graph();
    EXPECT_EQ(g.get_pixel(60, 50), 1);
    EXPECT_EQ(g.get_pixel(10, 50), 2);
    EXPECT_EQ(g.get_pixel(11, 50), 0);
    EXPECT_EQ(g.get_pixel(11, 40), 2);
    EXPECT_EQ(g.get_pixel(11, 0), 1);
    EXPECT_EQ(g.get_pixel(11, 100), 1);
    EXPECT_EQ(g.get_pixel(240, 50), 1);
}

// Rendering twice must give equal bytes, so drawing the file leaves the graph alone. At 00:30 of
// the next day column 1 is cleared although no call was added: reading the graph is enough to
// bring it up to the clock. Column 100 keeps yesterday's call because its time has not come round
// yet.
TEST_F(quality_test, the_day_turning_clears_the_passed_columns_only) {
    add_call_to_quality_graph(31, at(0, 10), at(0, 11), 1, false);
    add_call_to_quality_graph(31, at(10, 0), at(10, 1), 1, false);
    EXPECT_EQ(pixel(1, 62), 5);
    std::string first = render_mos_graph(false).to_string();
    EXPECT_EQ(render_mos_graph(false).to_string(), first);
    clock_at(at(24, 30));
    EXPECT_EQ(pixel(1, 62), 0);
    EXPECT_EQ(pixel(100, 62), 5);
}

TEST_F(quality_test, bmp_has_the_size_palette_and_a_marked_copy) {
    add_call_to_quality_graph(30, at(23, 54), at(23, 55), 1, true);
    std::string plain = render_mos_graph(false).to_string();
    std::string marked = render_mos_graph(true).to_string();
    ASSERT_GE(plain.size(), 54u + 64u + 101u * 124u);
    // Reads n bytes as a little-endian number, starting from the highest byte.
    auto le = [&](int at, int n) {
        unsigned v = 0;
        for (int i = n - 1; i >= 0; i--) v = v << 8 | (unsigned char)plain[at + i];
        return v;
    };
    EXPECT_EQ(plain.substr(0, 2), "BM");
    EXPECT_EQ(le(18, 4), 241u);
    EXPECT_EQ(le(22, 4), 101u);
    EXPECT_EQ(le(28, 2), 4u);
    // Entries are in the file's order of blue, green, red, so {0, 0, 255} is red.
    const unsigned char palette[7][3] = {{255, 255, 255}, {0, 0, 0}, {192, 192, 192}, {0, 255, 0},
                                         {0, 0, 255},     {255, 0, 0}, {255, 0, 255}};
    for (int i = 0; i < 7; i++)
        for (int k = 0; k < 3; k++) EXPECT_EQ((unsigned char)plain[54 + 4 * i + k], palette[i][k]) << i;
    // Current slot 239: white turns green; grid, borders and the call keep theirs.
    EXPECT_EQ(bmp_pixel(marked, 239, 50), 3);
    EXPECT_EQ(bmp_pixel(marked, 239, 40), 2);
    EXPECT_EQ(bmp_pixel(marked, 239, 0), 1);
    EXPECT_EQ(bmp_pixel(marked, 239, 60), 4);
    EXPECT_EQ(bmp_pixel(marked, 238, 50), 0);
    EXPECT_EQ(bmp_pixel(plain, 239, 50), 0);
    // The mark belongs to the rendered copy; the shared graph stays white there.
    EXPECT_EQ(pixel(239, 50), 0);
}

}  // namespace

// An outside reader (Pillow) opens the graph as a 241 x 101 palette image and
// sees the trunk call in red where it was drawn.
TEST_F(quality_test, pillow_opens_the_graph) {
    add_call_to_quality_graph(30, at(23, 54), at(23, 55), 1, true);
    std::string bmp = render_mos_graph(false).to_string();
    char path[] = "/tmp/mos-graph-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(path, std::ios::binary).write(bmp.data(), (std::streamsize)bmp.size());
    // Pillow counts rows from the top, hence 100 - 60 for row 60 of the graph. Errors are folded
    // into the output so that the failure message can show them.
    std::string command = std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                      "im.load(); print(im.size[0], im.size[1], im.mode, "
                                      "im.convert('RGB').getpixel((239, 100 - 60)))\" ") +
                          path + " 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int rc = pclose(p);
    unlink(path);
    ASSERT_EQ(rc, 0) << "python3 with Pillow (python3-pil) is needed: " << out;
    // A trunk call is drawn red.
    EXPECT_EQ(out, "241 101 P (255, 0, 0)\n");
}
