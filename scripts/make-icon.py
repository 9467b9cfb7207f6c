#!/usr/bin/env python3
"""Writes the program icon: one 32 x 32 picture in 16 colours, as an .ico file
for the Windows resources or as a PNG file for the desktop entry on Linux.

    make-icon.py OUTPUT.ico
    make-icon.py OUTPUT.png

The picture is a sprite sheet tile: a gem on the magenta background that the
converter's examples map to index 0, above a strip of palette swatches. Corners
outside the rounded tile are transparent. Standard library only, and the same
bytes on every run.
"""
import struct
import sys
import zlib

SIZE = 32

# The 16 colours of the classic Windows palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, TEAL, RED, LIME, YELLOW, BLUE, MAGENTA, AQUA, WHITE = 0, 6, 9, 10, 11, 12, 13, 14, 15


def draw():
    """Returns (pixels, opaque): two 32 x 32 grids, top row first."""
    pixels = [[BLACK] * SIZE for _ in range(SIZE)]
    opaque = [[False] * SIZE for _ in range(SIZE)]

    # The tile: rows 1..30, columns 1..30, corners cut by three pixels each.
    for y in range(1, 31):
        for x in range(1, 31):
            dy = min(y - 1, 30 - y)
            dx = min(x - 1, 30 - x)
            if dx + dy < 3:
                continue
            opaque[y][x] = True
            edge = dx == 0 or dy == 0 or dx + dy == 3
            pixels[y][x] = BLACK if edge else MAGENTA

    # The gem: a diamond centred at (15.5, 12), outlined, light on the upper left.
    cx, cy, r = 15.5, 12.0, 8.5
    for y in range(3, 22):
        for x in range(5, 27):
            d = abs(x - cx) + abs(y - cy)
            if d > r:
                continue
            if d > r - 1.5:
                pixels[y][x] = BLACK
            elif x < cx and y < cy:
                pixels[y][x] = WHITE if d < 3 else AQUA
            elif x < cx or y < cy:
                pixels[y][x] = AQUA if x < cx else TEAL
            else:
                pixels[y][x] = BLUE

    # The palette strip: six swatches of 4 x 4 with a black frame.
    swatches = [RED, YELLOW, LIME, AQUA, BLUE, WHITE]
    for y in range(23, 29):
        for x in range(3, 29):
            pixels[y][x] = BLACK
    for k, colour in enumerate(swatches):
        for y in range(24, 28):
            for x in range(4 + 4 * k, 4 + 4 * k + 3):
                pixels[y][x] = colour
    return pixels, opaque


def icon_bytes():
    pixels, opaque = draw()
    # Colour rows: 4 bits per pixel, 16 bytes a row; mask rows: 1 bit per pixel,
    # 4 bytes a row (already a multiple of 4). Both bottom row first.
    colour_rows = bytearray()
    mask_rows = bytearray()
    for y in reversed(range(SIZE)):
        for x in range(0, SIZE, 2):
            left = pixels[y][x] if opaque[y][x] else 0
            right = pixels[y][x + 1] if opaque[y][x + 1] else 0
            colour_rows.append(left << 4 | right)
        for x in range(0, SIZE, 8):
            bits = 0
            for bit in range(8):
                if not opaque[y][x + bit]:
                    bits |= 0x80 >> bit
            mask_rows.append(bits)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    image_size = len(colour_rows) + len(mask_rows)
    # BITMAPINFOHEADER: the height counts the colour and the mask rows together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, image_size, 0, 0, 16, 0)
    image = header + colours + bytes(colour_rows) + bytes(mask_rows)
    # ICONDIR (reserved, type 1 = icon, one image) and its one ICONDIRENTRY.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def png_bytes():
    """The same picture as 8-bit RGBA, transparent outside the tile."""
    pixels, opaque = draw()
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter type None
        for x in range(SIZE):
            r, g, b = PALETTE[pixels[y][x]]
            rows += bytes((r, g, b, 255 if opaque[y][x] else 0))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 2 or not argv[1].endswith((".ico", ".png")):
        sys.stderr.write("usage: make-icon.py OUTPUT.ico | OUTPUT.png\n")
        return 2
    with open(argv[1], "wb") as out:
        out.write(png_bytes() if argv[1].endswith(".png") else icon_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
