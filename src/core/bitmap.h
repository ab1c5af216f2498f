// A palette image of 4 bits per pixel and its BMP file form: the small
// statistics graphs (CPU load, calls, registrations, call quality) are
// drawn on it and served as Windows BMP images.
//
// Row 0 is the bottom row of the picture (BMP rows run bottom-up), so y grows
// upwards. Pixel (x, y) is the nibble of byte y * stride + x / 2: the high one
// for an even x, the low one for an odd x. Every drawing operation clips to
// the image and acts only at 4 bits per pixel.
//
// A bitmap is a value (both buffers are str); it has no lock of its own and
// is used by one thread at a time (the graphs under main_mutex).
#pragma once

#include <cstdint>

#include "core/str.h"

class bitmap {
public:
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0;
    int stride = 0;     // bytes per row, a multiple of 4
    str pixels;         // height * stride bytes, bottom row first
    str palette;        // 4 bytes per colour: blue, green, red, 255

    // Sizes the image with every pixel colour 0. At 2 to 23 bits per pixel
    // the palette becomes 4 * 2^bits zero bytes; otherwise it is kept.
    void init(int width, int height, int bits_per_pixel);
    // Entry index becomes blue, green, red, 255; an index past the end
    // lengthens the palette with zero bytes.
    void set_palette(int index, int blue, int green, int red);
    void set_pixel(int x, int y, int colour);
    // 0 outside the image or at another depth.
    int get_pixel(int x, int y) const;
    // n pixels to the right of (x, y), stopping at the right edge.
    void draw_hline(int x, int y, int colour, int n);
    // n pixels upwards from (x, y), stopping at the top row.
    void draw_vline(int x, int y, int colour, int n);
    // From (x0, y0), which is not set, to (x1, y1), which is.
    void draw_line(int x0, int y0, int x1, int y1, int colour);
    // The BMP file; empty unless the depth is 4.
    str to_bmp() const;

private:
    bool inside(int x, int y) const { return x >= 0 && x < width && y >= 0 && y < height; }
};

// The four bytes of a 32-bit value, least significant first.
str put_le32(uint32_t value);
