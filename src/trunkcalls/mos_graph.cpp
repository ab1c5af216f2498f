// Voice-quality graph stand-in: an empty white graph until call records keep voice quality.
#include "trunkcalls/mos_graph.h"

#include "frame/bitmap.h"

str render_mos_graph(bool) {
    bitmap b;
    b.init(241, 101, 4);
    b.set_palette(0, 255, 255, 255);
    return b.to_bmp();
}
