// The palette bitmap: its sizes, nibble layout, clipping, lines and the BMP
// bytes; the files are also read back by ImageMagick and by a struct-based
// checker that knows nothing of this code.
#include "core/bitmap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame_fixture.h"

namespace {

// Draws on 4-bit palette bitmaps and checks the result at three levels: the raw pixel and palette
// bytes, the fields of the BMP file, and the picture that outside programs read from that file.
// Most tests start from graph_sized() and compare a copy of the pixels taken before a call that
// must change nothing. The two readers at the top put multi-byte header fields together from the
// lowest byte up, so the bytes 62 31 00 00 give 0x3162, which is 12642. Row 0 is the first row
// stored, which a BMP viewer shows at the bottom.
uint32_t le32(const std::string& b, int at) {
    return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
           (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
}
// The casts matter where char is signed: a byte of 0x80 or more would otherwise turn negative and
// spoil the upper bits.
unsigned le16(const std::string& b, int at) { return (unsigned char)b[at] | (unsigned char)b[at + 1] << 8; }

// 241 pixels of 4 bits need 121 bytes, padded to a stride of 124; 101 such rows make 12524 bytes.
bitmap graph_sized() {
    bitmap b;
    b.init(241, 101, 4);
    return b;
}

// The file is 54 bytes of headers, 64 of palette (16 entries of 4) and 12524 of pixels, 12642 in
// all. The field at offset 10 is where the pixels begin, 54 + 64 = 118.
TEST(bitmap, graph_size_gives_stride_124_and_a_12642_byte_file) {
    bitmap b = graph_sized();
    EXPECT_EQ(b.stride, 124);
    EXPECT_EQ(b.pixels.length(), 12524);
    EXPECT_EQ(b.palette.length(), 64);
    std::string f = b.to_bmp().to_string();
    ASSERT_EQ(f.size(), 12642u);
    EXPECT_EQ(f.substr(0, 2), "BM");
    struct field {
        int offset, size;
        uint32_t value;
    } fields[] = {{2, 4, 12642}, {6, 4, 0},  {10, 4, 118}, {14, 4, 40},   {18, 4, 241},  {22, 4, 101}, {26, 2, 1},
                  {28, 2, 4},    {30, 4, 0}, {34, 4, 0},   {38, 4, 3780}, {42, 4, 3780}, {46, 4, 16},  {50, 4, 16}};
    for (const field& x : fields)
        EXPECT_EQ(x.size == 4 ? le32(f, x.offset) : le16(f, x.offset), x.value) << "offset " << x.offset;
    // Palette entries are zero until set; the pixels follow at 118.
    EXPECT_EQ(f.substr(54, 64), std::string(64, '\0'));
    EXPECT_EQ(f.substr(118), std::string(12524, '\0'));
}

// A row takes width times bits, rounded up to whole groups of 32 bits. Nine pixels of 4 bits are
// 36 bits and so take 8 bytes; three of 24 bits are 9 bytes and take 12.
TEST(bitmap, stride_pads_every_row_to_four_bytes) {
    struct c {
        int width, bits, stride;
    } cases[] = {{1, 4, 4}, {8, 4, 4}, {9, 4, 8}, {241, 4, 124}, {32, 1, 4}, {33, 1, 8}, {3, 24, 12}, {0, 4, 0}};
    for (const c& x : cases) {
        bitmap b;
        b.init(x.width, 2, x.bits);
        EXPECT_EQ(b.stride, x.stride) << x.width << "x" << x.bits;
        EXPECT_EQ(b.pixels.length(), 2 * x.stride);
    }
    bitmap one;
    one.init(4, 4, 1);   // 1 bit: the palette is left as it was
    EXPECT_EQ(one.palette.length(), 0);
    bitmap bad;
    bad.init(-5, 10, 4);
    EXPECT_EQ(bad.pixels.length(), 0);
    bad.set_pixel(0, 0, 1);   // nothing to draw on, nothing breaks
    // Each row alone would take 2^29 bytes and all of them 2^59, far beyond an int length, so init
    // must end with no pixels rather than with a wrapped size.
    bad.init(1 << 30, 1 << 30, 4);
    EXPECT_EQ(bad.pixels.length(), 0);
}

TEST(bitmap, nibbles_high_for_even_x_low_for_odd_x) {
    bitmap b = graph_sized();
    b.set_pixel(0, 0, 5);
    b.set_pixel(1, 0, 3);
    EXPECT_EQ((unsigned)b.pixels.at(0), 0x53u);
    EXPECT_EQ(b.get_pixel(0, 0), 5);
    EXPECT_EQ(b.get_pixel(1, 0), 3);
    b.set_pixel(240, 100, 0x1f);   // low four bits only
    // The last pixel of the image: x = 240 is even, so its value sits in the high half of byte 120
    // of row 100, and 0x1f is cut to 15, giving 0xf0.
    EXPECT_EQ((unsigned)b.pixels.at(100 * 124 + 120), 0xf0u);
    EXPECT_EQ(b.get_pixel(240, 100), 15);
    // Outside the image: nothing changes, reads give 0.
    std::string before = b.pixels.to_string();
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {241, 0}, {0, 101}, {1000, 1000}}) {
        b.set_pixel(x, y, 7);
        EXPECT_EQ(b.get_pixel(x, y), 0);
    }
    // Compares the whole buffer, since a write at x = 241 could land in the row's padding, where
    // get_pixel would not show it.
    EXPECT_EQ(b.pixels.to_string(), before);
}

// Entry n starts at byte 4 * n. Entry 17 lies past the 16 that init made, so the palette grows to
// 17 * 4 + 4 = 72 bytes, and the file's size and pixel offset must follow.
TEST(bitmap, set_palette_writes_255_last_and_lengthens) {
    bitmap b = graph_sized();
    b.set_palette(2, 192, 191, 190);
    EXPECT_EQ(b.palette.substr(8, 4).to_string(), std::string("\xc0\xbf\xbe\xff"));
    b.set_palette(17, 1, 2, 3);
    EXPECT_EQ(b.palette.length(), 72);
    std::string f = b.to_bmp().to_string();
    EXPECT_EQ(f.size(), 54u + 72 + 12524);
    EXPECT_EQ(le32(f, 2), f.size());
    EXPECT_EQ(le32(f, 10), 54u + 72);
    EXPECT_EQ(f.substr(54 + 68, 4), std::string("\x01\x02\x03\xff"));
}

// The arguments are x, y, colour and length. A run of 10 from x = 239 keeps only 239 and 240. A
// start outside the image drops the whole run, even where later points would fall inside.
TEST(bitmap, lines_clip_at_the_edges) {
    bitmap b = graph_sized();
    b.draw_hline(239, 5, 1, 10);
    int set = 0;
    for (int x = 0; x < 241; x++) set += b.get_pixel(x, 5) == 1;
    EXPECT_EQ(set, 2);
    b.draw_vline(7, 98, 2, 10);   // 98, 99, 100
    set = 0;
    for (int y = 0; y < 101; y++) set += b.get_pixel(7, y) == 2;
    EXPECT_EQ(set, 3);
    std::string before = b.pixels.to_string();
    b.draw_hline(-1, 5, 3, 10);   // start outside: nothing
    b.draw_vline(7, 101, 3, 10);
    b.draw_hline(3, 3, 3, 0);
    b.draw_hline(3, 3, 3, -4);
    EXPECT_EQ(b.pixels.to_string(), before);
}

// Collects points in a set, so comparisons ignore the order in which a line was drawn.
std::set<std::pair<int, int>> pixels_of(const bitmap& b, int colour) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < b.height; y++)
        for (int x = 0; x < b.width; x++)
            if (b.get_pixel(x, y) == colour) out.insert({x, y});
    return out;
}

// A line takes as many steps as its longer side, and the other coordinate is rounded to the
// nearest whole number. From 0,0 to 3,1 the y values are (k + 1) / 3 for k = 1 to 3, which gives
// 0, 1, 1. A line of no length still sets its single point.
TEST(bitmap, draw_line_sets_the_end_not_the_start) {
    typedef std::set<std::pair<int, int>> points;
    struct c {
        int x0, y0, x1, y1;
        points expected;
    } cases[] = {
        {0, 0, 3, 1, {{1, 0}, {2, 1}, {3, 1}}},
        {5, 5, 5, 5, {{5, 5}}},
        {5, 5, 2, 5, {{4, 5}, {3, 5}, {2, 5}}},
        {5, 5, 6, 8, {{5, 6}, {6, 7}, {6, 8}}},   // along y: x = 5 + (k + 1) / 3
        {5, 5, 5, 2, {{5, 4}, {5, 3}, {5, 2}}},
        {1, 1, -2, -2, {{0, 0}}},                  // clipped below zero
        // Lines whose offset from the start is negative end at their end
        // point too, rounded like the others.
        {6, 6, 3, 3, {{5, 5}, {4, 4}, {3, 3}}},
        {3, 3, 6, 1, {{4, 2}, {5, 2}, {6, 1}}},
        {6, 2, 3, 3, {{5, 2}, {4, 3}, {3, 3}}},
        {2, 8, 3, 2, {{2, 7}, {2, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}}},
    };
    for (const c& x : cases) {
        bitmap b = graph_sized();
        b.draw_line(x.x0, x.y0, x.x1, x.y1, 9);
        EXPECT_EQ(pixels_of(b, 9), x.expected) << x.x0 << "," << x.y0 << " -> " << x.x1 << "," << x.y1;
    }
}

// At 8 bits per pixel the drawing calls must leave the buffer zero, reads give 0 and to_bmp
// returns nothing, as it does for a bitmap that was never initialised.
TEST(bitmap, other_depths_are_never_drawn_and_write_empty) {
    bitmap none;
    EXPECT_TRUE(none.to_bmp().empty());
    bitmap deep;
    deep.init(10, 10, 8);
    deep.set_pixel(1, 1, 3);
    deep.draw_hline(0, 0, 3, 5);
    deep.draw_line(0, 0, 5, 5, 3);
    EXPECT_EQ(deep.pixels.to_string(), std::string(deep.pixels.length(), '\0'));
    EXPECT_EQ(deep.get_pixel(1, 1), 0);
    EXPECT_TRUE(deep.to_bmp().empty());
}

TEST(bitmap, put_le32_is_little_endian) {
    EXPECT_EQ(put_le32(0x01020304).to_string(), std::string("\x04\x03\x02\x01"));
    EXPECT_EQ(put_le32(0xffffffffu).to_string(), std::string(4, '\xff'));
}

// --- read back from outside -----------------------------------------------------------

TEST(bitmap, imagemagick_and_struct_read_the_file_back) {
    auto have = run_shell("command -v identify && command -v convert && command -v python3");
    // A missing tool fails the test instead of skipping it.
    ASSERT_EQ(have.first, 0) << "ImageMagick (identify, convert) and python3 are needed (Debian package imagemagick):\n"
                             << have.second;
    test_support::scratch_dir dir;
    bitmap b = graph_sized();
    b.set_palette(0, 255, 255, 255);
    b.set_palette(1, 0, 0, 0);
    b.set_palette(3, 0, 255, 0);
    // Colours are passed in the file's order, blue first, so 0, 0, 255 is red; pixel 0,0 comes
    // back below as srgb(255,0,0).
    b.set_palette(5, 0, 0, 255);
    b.set_pixel(0, 0, 5);
    b.set_pixel(1, 0, 3);
    b.draw_line(10, 10, 200, 90, 1);
    std::ofstream("graph.bmp", std::ios::binary) << b.to_bmp().to_string();

    auto id = run_shell("identify -format '%m %w %h %z %k' graph.bmp");
    ASSERT_EQ(id.first, 0) << id.second;
    EXPECT_EQ(id.second, "BMP3 241 101 4 4");
    // ImageMagick counts rows from the top: the first row stored is its
    // bottom row 100.
    auto px = run_shell("convert graph.bmp -format '%[pixel:p{0,100}] %[pixel:p{1,100}] %[pixel:p{2,100}] "
                  "%[pixel:p{200,10}] %[pixel:p{10,90}]' info:");
    ASSERT_EQ(px.first, 0) << px.second;
    // The line's end at 200,90 appears in ImageMagick's row 100 - 90 = 10 and is black. Its start
    // at 10,10 is row 90 and stays white, because draw_line leaves the start out.
    EXPECT_EQ(px.second, "srgb(255,0,0) srgb(0,255,0) srgb(255,255,255) srgb(0,0,0) srgb(255,255,255)");

    auto st = run_shell("python3 " TOLVARD_SOURCE_DIR "/tests/frame/bmp_check.py graph.bmp 241 101 0,0,5 1,0,3 2,0,0 "
                  "200,90,1 10,10,0");
    EXPECT_EQ(st.first, 0) << st.second;
    EXPECT_EQ(st.second, "ok\n");
    // The checker does find a wrong pixel.
    auto wrong = run_shell("python3 " TOLVARD_SOURCE_DIR "/tests/frame/bmp_check.py graph.bmp 241 101 0,0,3");
    EXPECT_EQ(wrong.first, 1) << wrong.second;
}

}  // namespace
