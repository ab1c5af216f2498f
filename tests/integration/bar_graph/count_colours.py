"""count_colours.py PNG: the screenshot's red and green pixels.

Prints "red R green G" (pure-looking red and green pixels); exits 1 unless
both are present and green covers between 15 and 60 times the red area (the
graph's bars of 3, 2 and 25 in green against the bar of 1 in red, scaled
alike, give 30).
"""
import sys

from PIL import Image

im = Image.open(sys.argv[1]).convert("RGB")
red = green = 0
for r, g, b in im.getdata():
    if r > 200 and g < 60 and b < 60:
        red += 1
    elif g > 200 and r < 60 and b < 60:
        green += 1
print("red %d green %d" % (red, green))
sys.exit(0 if red > 100 and 15 * red <= green <= 60 * red else 1)
