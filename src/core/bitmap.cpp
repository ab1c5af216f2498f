/*
 * Keeps a small picture as two byte strings, palette and pixels, and joins them into a BMP file.
 * init comes first, because it fixes the stride and the buffer lengths by which the other methods
 * compute their byte positions. Lines are drawn pixel by pixel through set_pixel, which does the
 * bounds check and changes one half of a byte. to_bmp can append both buffers as they stand, since
 * they are already in file order.
 */
#include "core/bitmap.h"

#include <cstdlib>

namespace {

str put_le16(unsigned value) { return str(byte(value & 0xff), byte((value >> 8) & 0xff)); }

}  // namespace

str put_le32(uint32_t value) {
    return str(byte(value & 0xff), byte((value >> 8) & 0xff), byte((value >> 16) & 0xff),
               byte((value >> 24) & 0xff));
}

void bitmap::init(int w, int h, int bits) {
    width = w;
    height = h;
    bits_per_pixel = bits;
    if (bits > 1 && bits < 24) palette = str((char)0, 4 << bits);
    // Rounds the row up to whole 32-bit words, as BMP requires: 9 pixels of 4 bits are 36 bits,
    // (36 + 31) / 32 gives 2 words, so 8 bytes.
    int64_t row = ((int64_t)bits_per_pixel * width + 31) / 32 * 4;
    // A negative or absurd size (a caller's mistake) gives an empty image,
    // never a negative or overflowing buffer length.
    if (width < 0 || height < 0 || row < 0 || row * height >= (1 << 28)) {
        width = height = 0;
        row = 0;
    }
    stride = (int)row;
    pixels = str((char)0, height * stride);
}

void bitmap::set_palette(int index, int blue, int green, int red) {
    if (index < 0 || index > 255) return;
    int at = 4 * index;
    // With 64 bytes present, index 20 starts at 80 and needs 84, so 20 zero bytes are added.
    if (palette.length() < at + 4) palette += str((char)0, at + 4 - palette.length());
    palette.set_at(at, byte(blue));
    palette.set_at(at + 1, byte(green));
    palette.set_at(at + 2, byte(red));
    palette.set_at(at + 3, byte(255));
}

void bitmap::set_pixel(int x, int y, int colour) {
    if (bits_per_pixel != 4 || !inside(x, y)) return;
    int i = y * stride + x / 2;
    unsigned b = pixels.at(i);
    if (x % 2 == 0)
        b = (b & 0x0f) | ((colour & 0x0f) << 4);
    else
        b = (b & 0xf0) | (colour & 0x0f);
    pixels.set_at(i, byte(b));
}

int bitmap::get_pixel(int x, int y) const {
    if (bits_per_pixel != 4 || !inside(x, y)) return 0;
    unsigned b = pixels.at(y * stride + x / 2);
    return x % 2 == 0 ? (int)(b >> 4) : (int)(b & 0x0f);
}

void bitmap::draw_hline(int x, int y, int colour, int n) {
    // The start itself must lie inside: x = -2 with n = 5 draws nothing.
    if (bits_per_pixel != 4 || !inside(x, y)) return;
    for (int i = 0; i < n && x + i < width; i++) set_pixel(x + i, y, colour);
}

void bitmap::draw_vline(int x, int y, int colour, int n) {
    if (bits_per_pixel != 4 || !inside(x, y)) return;
    for (int i = 0; i < n && y + i < height; i++) set_pixel(x, y + i, colour);
}

namespace {

// n / d rounded to the nearest integer, halves away from zero. Adding d / 2
// alone rounds only the positive quotients; a negative one would come out
// one too high and the line would miss its end point.
int rounded_quotient(int n, int d) {
    // For -7 / 4 half becomes -2, and -9 / 4 truncates to -2; with +2 it would give -1.
    int half = d / 2;
    if ((n < 0) != (d < 0) && n != 0) half = -half;
    return (n + half) / d;
}

}  // namespace

void bitmap::draw_line(int x0, int y0, int x1, int y1, int colour) {
    int dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0) {
        set_pixel(x0, y0, colour);
        return;
    }
    // Stepping along the longer axis leaves no gaps and keeps the divisor non-zero. From (0, 0) to
    // (4, 2) it sets (1, 1), (2, 1), (3, 2) and (4, 2).
    if (std::abs(dx) < std::abs(dy)) {
        int step = dy > 0 ? 1 : -1;
        for (int k = step;; k += step) {
            set_pixel(x0 + rounded_quotient(dx * k, dy), y0 + k, colour);
            if (k == dy) break;
        }
    } else {
        int step = dx > 0 ? 1 : -1;
        for (int k = step;; k += step) {
            set_pixel(x0 + k, y0 + rounded_quotient(dy * k, dx), colour);
            if (k == dx) break;
        }
    }
}

str bitmap::to_bmp() const {
    if (bits_per_pixel != 4) return str();
    // File header (14 bytes) and info header (40) precede the palette; with 16 colours the pixels
    // start at 54 + 64 = 118.
    uint32_t header = 54 + (uint32_t)palette.length();
    str out("BM");
    out += put_le32(header + (uint32_t)pixels.length());
    out += put_le32(0);
    out += put_le32(header);
    out += put_le32(40);
    out += put_le32((uint32_t)width);
    // A positive height tells BMP readers that the bottom row comes first.
    out += put_le32((uint32_t)height);
    out += put_le16(1);
    out += put_le16(4);
    out += put_le32(0);
    out += put_le32(0);
    out += put_le32(3780);
    out += put_le32(3780);
    out += put_le32(16);
    out += put_le32(16);
    out += palette;
    out += pixels;
    return out;
}
