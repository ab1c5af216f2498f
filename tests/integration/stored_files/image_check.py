"""image_check.py PNG: passes when the screenshot is not blank.

A blank page renders as one colour (or a few anti-aliasing shades of it);
the login page shows its background, the white box, the logo, text and the
form's controls. Prints the number of colours and the share of the most
common one; exits 1 unless there are at least 16 colours and no colour
covers more than 90 per cent of the image.
"""
import sys

from PIL import Image

im = Image.open(sys.argv[1]).convert("RGB")
colours = im.getcolors(maxcolors=1 << 24) or []
pixels = im.size[0] * im.size[1]
top = max(c for c, _ in colours) if colours else pixels
share = top / pixels
print("size %dx%d, %d colours, most common %.1f%%" % (im.size[0], im.size[1], len(colours), share * 100))
sys.exit(0 if len(colours) >= 16 and share <= 0.9 else 1)
