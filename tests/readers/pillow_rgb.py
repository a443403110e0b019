# Decodes image files with Pillow: for each pair IMAGE OUTPUT writes to OUTPUT "WIDTH HEIGHT
# XDPI YDPI" and a line feed, then the pixels as 8-bit RGB rows (0 for a resolution the file
# does not hold); a file Pillow cannot read gets "ERROR " and Pillow's message instead.
#     /usr/bin/python3 pillow_rgb.py IMAGE OUTPUT [IMAGE OUTPUT ...]
import sys
from PIL import Image

args = sys.argv[1:]
for image, output in zip(args[0::2], args[1::2]):
    try:
        with Image.open(image) as im:
            im.load()
            xdpi, ydpi = im.info.get("dpi", (0, 0))
            rgb = im.convert("RGB")
            data = b"%d %d %.4f %.4f\n" % (rgb.size[0], rgb.size[1], float(xdpi), float(ydpi)) + rgb.tobytes()
    except Exception as e:  # the reader's own words, for the test's message
        data = ("ERROR %s: %s\n" % (type(e).__name__, e)).encode()
    with open(output, "wb") as out:
        out.write(data)
