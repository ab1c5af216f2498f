"""check_graph.py BMP HEIGHTS: the bar graph as a BMP reader sees it.

Passes when the file is a 4-bit palette image one column per height and as
high as the highest bar (at least 1), whose palette entries 2 and 3 are red
and green, whose column 0 holds a bar of its height in entry 2 and every
other column a bar of its height in entry 3, with entry 0 above each bar.
Prints what it found.
"""
import sys

from PIL import Image

heights = [int(h) for h in sys.argv[2].split(",")]
im = Image.open(sys.argv[1])
pal = im.getpalette()
entries = [tuple(pal[3 * i:3 * i + 3]) for i in range(4)]
w, h = im.size
print("mode %s size %dx%d palette %s" % (im.mode, w, h, entries))
ok = im.mode == "P" and w == len(heights) and h == max(heights + [1])
ok = ok and entries == [(255, 255, 255), (0, 0, 0), (255, 0, 0), (0, 255, 0)]
px = im.load()
for x, bar in enumerate(heights):
    colour = 2 if x == 0 else 3
    # PIL's row 0 is the top row; the bars stand on the bottom row.
    column = [px[x, h - 1 - y] for y in range(h)]
    want = [colour] * bar + [0] * (h - bar)
    if column != want:
        print("column %d: %s, wanted %s" % (x, column, want))
        ok = False
sys.exit(0 if ok else 1)
