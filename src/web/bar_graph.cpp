#include "web/bar_graph.h"

#include "core/bitmap.h"

namespace {

// The bar height of a byte: "a" 0 .. "z" 25, nothing for any other byte
// (a byte past "z" would stretch the picture beyond the alphabet).
int bar_height(unsigned c) { return c >= 'a' && c <= 'z' ? int(c - 'a') : 0; }

}  // namespace

str bar_graph_bmp(const str& text) {
    int width = text.length() < bar_graph_max_letters ? text.length() : bar_graph_max_letters;
    int height = 1;
    for (int x = 0; x < width; x++)
        if (bar_height(text.at(x)) > height) height = bar_height(text.at(x));
    bitmap b;
    b.init(width, height, 4);
    // Entries in the byte order of the BMP palette (blue, green, red).
    b.set_palette(0, 255, 255, 255);
    b.set_palette(1, 0, 0, 0);
    b.set_palette(2, 0, 0, 255);
    b.set_palette(3, 0, 255, 0);
    for (int x = 0; x < width; x++) {
        int v = bar_height(text.at(x));
        if (v > 0) b.draw_vline(x, 0, x == 0 ? 2 : 3, v);
    }
    return b.to_bmp();
}
