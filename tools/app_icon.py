#!/usr/bin/env python3
"""Draws the program's icon: the brand mark (tools/brand_mark.py) at 16, 24, 32, 48, 64 and 256
pixels in one .ico file, which the Windows build compiles into the executable as icon group 1.

The sizes up to 64 are 32-bit BGRA bitmaps, which every icon loader reads; 256 is a PNG, as
Windows expects at that size (a bitmap would be a quarter of a megabyte).

The icon is committed; after a change to the mark, regenerate it with
    tools/app_icon.py [output]   (default: resources/OrvaneConnect.ico beside this script's parent)
and tools/favicon.py for the settings page.
"""

import struct
import sys
from pathlib import Path

import brand_mark

SIZES = (16, 24, 32, 48, 64, 256)
PNG_FROM = 256  # this size and larger are stored as PNG


def bitmap(rows):
    """An icon image as a bottom-up BGRA bitmap with its AND mask (set where fully transparent)."""
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[4 * x : 4 * x + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # The header's height counts the colour rows and the mask rows together.
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def icon(sizes):
    images = []
    for size in sizes:
        rows = brand_mark.render(size)
        images.append((size, brand_mark.png(rows) if size >= PNG_FROM else bitmap(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    for size, data in images:
        # Width and height are one byte each; 0 means 256.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    out = (
        Path(sys.argv[1])
        if len(sys.argv) > 1
        else Path(__file__).resolve().parent.parent / "resources" / "OrvaneConnect.ico"
    )
    data = icon(SIZES)
    out.write_bytes(data)
    print(f"{out}: {len(data)} bytes")


if __name__ == "__main__":
    main()
