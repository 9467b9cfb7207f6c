#!/usr/bin/env python3
"""Exact palette matching with Pillow and numpy, the peer bench/compare measures.

pillow_remap.py PALETTE.act OUTDIR SOURCE...

Every pixel takes the lowest palette index holding exactly its colour (16-bit
samples by their high byte, alpha dropped), any other colour index 0; the ACT
file's entries in reversed order. Writes OUTDIR/NAME.pcx (8-bit, the palette
appended) for every source.
"""
import os
import sys

import numpy as np
from PIL import Image


def load_palette(path):
    act = open(path, "rb").read()
    if len(act) != 768:
        sys.exit(f"{path}: not 768 bytes")
    entries = np.frombuffer(act, dtype=np.uint8).reshape(256, 3)[::-1]
    return np.ascontiguousarray(entries)


def lookup_table(palette):
    keys = (palette[:, 0].astype(np.uint32) << 16) | (palette[:, 1].astype(np.uint32) << 8) | palette[:, 2]
    table = np.zeros(1 << 24, dtype=np.uint8)
    # Highest index first, so the lowest one holding a colour is the one left.
    for index in range(255, 0, -1):
        table[keys[index]] = index
    table[keys[0]] = 0
    return table


def remap(image, table):
    if image.mode == "P":
        indices = np.asarray(image)
        pal = np.frombuffer(bytes(image.getpalette()), dtype=np.uint8)
        pal = np.resize(pal, 768).reshape(256, 3)
        keys = (pal[:, 0].astype(np.uint32) << 16) | (pal[:, 1].astype(np.uint32) << 8) | pal[:, 2]
        return table[keys][indices]
    rgb = np.asarray(image.convert("RGB"))
    keys = (rgb[:, :, 0].astype(np.uint32) << 16) | (rgb[:, :, 1].astype(np.uint32) << 8) | rgb[:, :, 2]
    return table[keys]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    palette = load_palette(sys.argv[1])
    table = lookup_table(palette)
    flat = palette.reshape(-1).tobytes()
    out_dir = sys.argv[2]
    for source in sys.argv[3:]:
        with Image.open(source) as image:
            indices = remap(image, table)
        out = Image.fromarray(indices, "P")
        out.putpalette(flat)
        name = os.path.splitext(os.path.basename(source))[0] + ".pcx"
        out.save(os.path.join(out_dir, name), "PCX")


if __name__ == "__main__":
    main()
