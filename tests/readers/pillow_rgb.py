# Decodes an image file with Pillow: writes "WIDTH HEIGHT XDPI YDPI" and a line feed, then the
# pixels as 8-bit RGB rows, to the output file (0 for a resolution the file does not hold).
#     /usr/bin/python3 pillow_rgb.py IMAGE OUTPUT
import sys
from PIL import Image

with Image.open(sys.argv[1]) as im:
    im.load()
    xdpi, ydpi = im.info.get("dpi", (0, 0))
    rgb = im.convert("RGB")
    with open(sys.argv[2], "wb") as out:
        out.write(b"%d %d %.4f %.4f\n" % (rgb.size[0], rgb.size[1], float(xdpi), float(ydpi)))
        out.write(rgb.tobytes())
