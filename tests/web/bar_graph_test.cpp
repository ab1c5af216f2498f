// The bar-graph BMP: size, palette, bar heights and colours, bounds.
#include "web/bar_graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "web_fixture.h"

using web_test::s;

namespace {

std::string S(const str& t) { return t.to_string(); }

uint32_t le32(const std::string& b, size_t at) {
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

struct bmp {
    std::string b;
    int width() const { return (int)le32(b, 18); }
    int height() const { return (int)le32(b, 22); }
    int depth() const { return (uint8_t)b[28]; }
    // Palette entry i as its four bytes.
    std::string palette(int i) const { return b.substr(54 + 4 * i, 4); }
    int pixel(int x, int y) const {
        int stride = (width() * 4 + 31) / 32 * 4;
        uint8_t v = (uint8_t)b[le32(b, 10) + y * stride + x / 2];
        return x % 2 ? v & 15 : v >> 4;
    }
};

TEST(bar_graph, palette_and_the_example_bars) {
    bmp g{S(bar_graph_bmp(str("bdc")))};
    ASSERT_EQ(g.b.substr(0, 2), "BM");
    EXPECT_EQ(g.depth(), 4);
    ASSERT_EQ(g.width(), 3);
    ASSERT_EQ(g.height(), 3);
    EXPECT_EQ(g.palette(0), std::string("\xff\xff\xff\xff", 4));
    EXPECT_EQ(g.palette(1), std::string("\x00\x00\x00\xff", 4));
    EXPECT_EQ(g.palette(2), std::string("\x00\x00\xff\xff", 4));
    EXPECT_EQ(g.palette(3), std::string("\x00\xff\x00\xff", 4));
    // Columns bottom-up: a bar of 1 in colour 2, then 3 and 2 in colour 3.
    const int expected[3][3] = {{2, 0, 0}, {3, 3, 3}, {3, 3, 0}};
    for (int x = 0; x < 3; x++)
        for (int y = 0; y < 3; y++) EXPECT_EQ(g.pixel(x, y), expected[x][y]) << x << "," << y;
}

TEST(bar_graph, colour_2_only_at_x_0_and_bounds) {
    bmp g{S(bar_graph_bmp(str("zazb")))};
    ASSERT_EQ(g.width(), 4);
    ASSERT_EQ(g.height(), 25);
    EXPECT_EQ(g.pixel(0, 24), 2);
    EXPECT_EQ(g.pixel(1, 0), 0);   // "a": no bar
    EXPECT_EQ(g.pixel(2, 24), 3);
    EXPECT_EQ(g.pixel(3, 0), 3);
    EXPECT_EQ(g.pixel(3, 1), 0);
    // Empty: 0 wide and 1 high.
    bmp empty{S(bar_graph_bmp(str()))};
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.height(), 1);
    // Only low bytes: at least 1 high, no bar.
    bmp low{S(bar_graph_bmp(str("A0 ")))};
    EXPECT_EQ(low.width(), 3);
    EXPECT_EQ(low.height(), 1);
    for (int x = 0; x < 3; x++) EXPECT_EQ(low.pixel(x, 0), 0);
    // Bytes past "z" and from 0x80 draw nothing; 5000 letters give 64 columns.
    bmp high{S(bar_graph_bmp(s("~\x80\xff{c")))};
    EXPECT_EQ(high.width(), 5);
    EXPECT_EQ(high.height(), 2);
    EXPECT_EQ(high.pixel(4, 1), 3);
    for (int x = 0; x < 4; x++) EXPECT_EQ(high.pixel(x, 0), 0) << x;
    bmp longest{S(bar_graph_bmp(s(std::string(5000, 'y'))))};
    EXPECT_EQ(longest.width(), bar_graph_max_letters);
    EXPECT_EQ(longest.height(), 24);
    EXPECT_EQ(longest.pixel(63, 23), 3);
}

}  // namespace
