// Stand-in for the page engine's letter bar graph: the bars on the statistics graphs' bitmap writer, in two colours.
#include "webpages/letter_graph.h"

#include "frame/bitmap.h"

str draw_letter_graph(const str& word) {
    // A request chooses the word: its length must not choose the image size.
    int letters = word.length() < letter_graph_max ? word.length() : letter_graph_max;
    int width = letters * (letter_bar_width + 1);
    if (width < 1) width = 1;
    bitmap b;
    b.init(width, 25 * letter_bar_unit + 1, 4);
    b.set_palette(0, 255, 255, 255);
    b.set_palette(1, 0, 128, 0);
    for (int i = 0; i < letters; i++) {
        unsigned c = word.at(i);
        int steps = c >= 'a' && c <= 'z' ? (int)(c - 'a') : 0;
        for (int x = 0; x < letter_bar_width; x++)
            b.draw_vline(i * (letter_bar_width + 1) + x, 0, 1, steps * letter_bar_unit);
    }
    return b.to_bmp();
}
